/*
 * Encrypts text with libsodium's secretbox and opens it again, under one random key kept in the
 * user's configuration folder. Both directions get the key from LoadKey, but only ProtectSecret
 * lets it create one. A stored secret is the prefix followed by base64 of the nonce, the MAC and
 * the encrypted padded text. Failures are returned as an empty optional, not thrown.
 */
#include "platform/secrets.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <sodium.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qb {

namespace {

// Padding hides the length of short secrets.
constexpr size_t kPadBlock = 32;

// A relative XDG_CONFIG_HOME is ignored, since the result would depend on the working directory.
// Without HOME, the folder comes from the effective user's account entry.
QString ConfigHome() {
    const QByteArray xdg = qgetenv("XDG_CONFIG_HOME");
    if (!xdg.isEmpty() && xdg.startsWith('/')) return QFile::decodeName(xdg);
    QByteArray home = qgetenv("HOME");
    if (home.isEmpty()) {
        if (const passwd* pw = ::getpwuid(::geteuid())) home = pw->pw_dir;
    }
    return QFile::decodeName(home) + QStringLiteral("/.config");
}

// Loops because read may deliver fewer bytes than asked; a file that ends early fails.
bool ReadAll(int fd, unsigned char* buf, size_t size) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buf + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    unsigned char extra;
    return ::read(fd, &extra, 1) == 0; // exactly the key, nothing more
}

bool WriteAll(int fd, const unsigned char* buf, size_t size) {
    size_t put = 0;
    while (put < size) {
        const ssize_t n = ::write(fd, buf + put, size - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        put += static_cast<size_t>(n);
    }
    return true;
}

// Missing permits creating a key, while Bad stops LoadKey at once.
enum class KeyRead { Ok, Missing, Bad };

KeyRead ReadKey(const QByteArray& path, unsigned char* key) {
    // O_NOFOLLOW makes a symbolic link at the key's name fail with an error other than ENOENT, so
    // it counts as Bad.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? KeyRead::Missing : KeyRead::Bad;
    struct stat st;
    // Checks the open descriptor, not the path, so the file examined is the one read even if the
    // name is changed meanwhile.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
    if (ok && (st.st_mode & 077) != 0) ::fchmod(fd, 0600); // nobody else may read it
    ok = ok && ReadAll(fd, key, crypto_secretbox_KEYBYTES);
    ::close(fd);
    return ok ? KeyRead::Ok : KeyRead::Bad;
}

// The per-user key, created on first use. A second process creating it at the same moment loses
// the race cleanly: the key is written under a temporary name and linked into place.
// Only protecting creates it; a key that cannot be read is never replaced (that would orphan every
// secret made under it).
bool LoadKey(unsigned char* key, bool create) {
    if (sodium_init() < 0) return false;
    const QString config = ConfigHome();
    const QString folder = config + QStringLiteral("/quillbarrow");
    const QByteArray keyPath = QFile::encodeName(SecretKeyPath());
    const KeyRead read = ReadKey(keyPath, key);
    if (read == KeyRead::Ok) return true;
    if (read == KeyRead::Bad || !create) return false;
    // Creates only the parent here; the last folder is made by mkdir so that it is private from
    // the start.
    if (!QDir().mkpath(config)) return false;
    const QByteArray dir = QFile::encodeName(folder);
    if (::mkdir(dir.constData(), 0700) != 0 && errno != EEXIST) return false;
    ::chmod(dir.constData(), 0700);
    // The temporary file sits in the key's own folder because neither link nor rename works across
    // file systems.
    QByteArray tmpl = dir + "/key.XXXXXX";
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return false;
    ::fchmod(fd, 0600);
    randombytes_buf(key, crypto_secretbox_KEYBYTES);
    // The key reaches the disk before it gets its final name, so a crash should not leave a
    // truncated key there.
    bool ok = WriteAll(fd, key, crypto_secretbox_KEYBYTES) && ::fsync(fd) == 0;
    // close comes first in the expression so that the descriptor is released even after a failed
    // write.
    ok = ::close(fd) == 0 && ok;
    // link fails when the name exists, where rename would replace another process's key.
    if (ok && ::link(tmpl.constData(), keyPath.constData()) != 0) {
        if (errno == EEXIST)
            ok = ReadKey(keyPath, key) == KeyRead::Ok; // another process was first: use its key
        else                                           // a file system without hard links
            ok = ::rename(tmpl.constData(), keyPath.constData()) == 0;
    }
    ::unlink(tmpl.constData());
    if (!ok) sodium_memzero(key, crypto_secretbox_KEYBYTES);
    return ok;
}

} // namespace

QString SecretKeyPath() {
    return ConfigHome() + QStringLiteral("/quillbarrow/key");
}

std::optional<QString> ProtectSecret(const QString& clear) {
    unsigned char key[crypto_secretbox_KEYBYTES];
    if (!LoadKey(key, true)) return std::nullopt;
    QByteArray text = clear.toUtf8();
    // Padding adds 1 to 32 bytes, so one extra block is always enough: 5 bytes of text become 32,
    // and 32 become 64.
    const size_t capacity = static_cast<size_t>(text.size()) + kPadBlock;
    QByteArray padded(static_cast<qsizetype>(capacity), '\0');
    memcpy(padded.data(), text.constData(), static_cast<size_t>(text.size()));
    size_t paddedLen = 0;
    if (sodium_pad(&paddedLen, reinterpret_cast<unsigned char*>(padded.data()),
                   static_cast<size_t>(text.size()), kPadBlock, capacity) != 0) {
        sodium_memzero(key, sizeof key);
        return std::nullopt;
    }
    QByteArray box(
        static_cast<qsizetype>(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + paddedLen), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(box.data());
    // Every call draws a new nonce, as reuse under one key would break the encryption; equal texts
    // therefore give different results. The nonce is not secret and is stored in front.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(padded.constData()), paddedLen, nonce, key);
    sodium_memzero(key, sizeof key);
    sodium_memzero(text.data(), static_cast<size_t>(text.size()));
    sodium_memzero(padded.data(), static_cast<size_t>(padded.size()));
    return QString::fromLatin1(kSecretPrefix) + QString::fromLatin1(box.toBase64());
}

std::optional<QString> UnprotectSecret(const QString& stored) {
    if (!stored.startsWith(QLatin1String(kSecretPrefix))) return std::nullopt;
    // The subtracted 1 is the prefix's terminating NUL, which sizeof counts. Strict decoding
    // rejects foreign characters instead of skipping them.
    const auto decoded = QByteArray::fromBase64Encoding(stored.mid(int(sizeof kSecretPrefix) - 1).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    const QByteArray& box = *decoded;
    const size_t overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    // Even an empty text fills one block, so the shortest valid box is 24 + 16 + 32 = 72 bytes.
    // This also keeps the unsigned subtraction for paddedLen from wrapping.
    if (static_cast<size_t>(box.size()) < overhead + kPadBlock) return std::nullopt;
    unsigned char key[crypto_secretbox_KEYBYTES];
    // A newly made key could not open an existing secret, so none is created here.
    if (!LoadKey(key, false)) return std::nullopt;
    const auto* nonce = reinterpret_cast<const unsigned char*>(box.constData());
    const size_t paddedLen = static_cast<size_t>(box.size()) - overhead;
    QByteArray padded(static_cast<qsizetype>(paddedLen), '\0');
    const int bad = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(padded.data()),
                                               nonce + crypto_secretbox_NONCEBYTES,
                                               paddedLen + crypto_secretbox_MACBYTES, nonce, key);
    sodium_memzero(key, sizeof key);
    size_t textLen = 0;
    // A wrong key or altered data fails the MAC check, and the padding is then not looked at.
    if (bad || sodium_unpad(&textLen, reinterpret_cast<const unsigned char*>(padded.constData()), paddedLen,
                            kPadBlock) != 0)
        return std::nullopt;
    QString clear = QString::fromUtf8(padded.constData(), static_cast<qsizetype>(textLen));
    sodium_memzero(padded.data(), paddedLen);
    return clear;
}

} // namespace qb
