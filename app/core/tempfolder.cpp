#include "core/tempfolder.h"

#include <QStorageInfo>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qb {

namespace {

// Nesting limit of EmptyFd: each level keeps its folder open while it works on the one below, so
// endless nesting would use up descriptors and stack. A sub-folder met at depth 32 is reported as
// ELOOP and stays.
constexpr int kMaxDepth = 32;

void SetError(QString* error, const QString& what, int err) {
    if (error) *error = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err));
}

// Opens a folder without following a link in its place; -1 with errno otherwise.
int OpenFolder(int at, const char* name) {
    return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// fstat asks about the opened folder, not about a path; when it fails, the folder counts as not
// ours.
bool OwnedByUs(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid();
}

// Deletes the entries of the open folder fd (closes it); sub-folders only when recursive.
bool EmptyFd(int fd, bool recursive, int depth, const QString& where, QString* error) {
    // On success the stream takes over fd, and closedir at the end closes both; only when
    // fdopendir fails must fd be closed here. errno is saved first because close may change it.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int err = errno;
        ::close(fd);
        SetError(error, where, err);
        return false;
    }
    bool ok = true;
    while (struct dirent* e = ::readdir(dir)) {
        const char* name = e->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        struct stat st;
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue; // gone meanwhile
        const QString entry = where + '/' + QFile::decodeName(name);
        if (S_ISDIR(st.st_mode)) {
            if (!recursive) continue;
            if (depth >= kMaxDepth) {
                SetError(error, entry, ELOOP);
                ok = false;
                continue;
            }
            const int sub = OpenFolder(fd, name);
            if (sub < 0) {
                SetError(error, entry, errno);
                ok = false;
                continue;
            }
            // The call stands left of && so that it runs even after an earlier failure, and it
            // closes sub itself. It must come before the unlinkat, since only an empty folder can
            // be removed.
            ok = EmptyFd(sub, true, depth + 1, entry, error) && ok;
            if (::unlinkat(fd, name, AT_REMOVEDIR) != 0) {
                SetError(error, entry, errno);
                ok = false;
            }
        } else if (::unlinkat(fd, name, 0) != 0) {
            SetError(error, entry, errno);
            ok = false;
        }
    }
    ::closedir(dir);
    return ok;
}

} // namespace

QString LocalTempFolderPath() {
    const QString system = QDir::tempPath(); // TMPDIR when set, else /tmp
    if (system.isEmpty() || !QFileInfo(system).isDir()) return {};
    // With /tmp and user id 1000 this gives /tmp/qbtmp-1000; cleanPath drops a trailing slash
    // first.
    return QDir::cleanPath(system) + QStringLiteral("/qbtmp-") + QString::number(::geteuid());
}

bool CreateLocalTempFolder(const QString& path, QString* error, bool* made) {
    if (made) *made = false;
    if (path.isEmpty()) {
        if (error) *error = QStringLiteral("no temporary folder");
        return false;
    }
    const QByteArray p = QFile::encodeName(path);
    const bool created = ::mkdir(p.constData(), 0700) == 0;
    if (!created && errno != EEXIST) {
        SetError(error, path, errno);
        return false;
    }
    // Whatever stands there now must be our own real folder; a link or a stranger's folder is
    // refused, never followed.
    const int fd = OpenFolder(AT_FDCWD, p.constData());
    if (fd < 0) {
        SetError(error, path, errno);
        return false;
    }
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0;
    if (ok && st.st_uid != ::geteuid()) {
        if (error) *error = path + QStringLiteral(": belongs to another user");
        ok = false;
    } else if (ok && (st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        SetError(error, path, errno);
        ok = false;
    }
    ::close(fd);
    if (made) *made = ok && created;
    return ok;
}

bool EmptyLocalTempFolder(const QString& path, bool recursive, QString* error) {
    if (path.isEmpty()) return true;
    const QByteArray p = QFile::encodeName(path);
    const int fd = OpenFolder(AT_FDCWD, p.constData());
    if (fd < 0) {
        if (errno == ENOENT) return true;
        SetError(error, path, errno);
        return false;
    }
    if (!OwnedByUs(fd)) {
        ::close(fd);
        if (error) *error = path + QStringLiteral(": belongs to another user");
        return false;
    }
    return EmptyFd(fd, recursive, 0, path, error);
}

bool RemoveLocalTempFolder(const QString& path, bool recursive, QString* error) {
    if (path.isEmpty()) return true;
    const QByteArray p = QFile::encodeName(path);
    struct stat st;
    if (::lstat(p.constData(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) {
        // A link or a file in the folder's place goes itself; what a link points at stays.
        if (::unlink(p.constData()) != 0) {
            SetError(error, path, errno);
            return false;
        }
        return true;
    }
    // Our own folder, empty as it mostly is, goes in one call; rmdir never takes anything in it.
    if (st.st_uid == ::geteuid() && ::rmdir(p.constData()) == 0) return true;
    if (!EmptyLocalTempFolder(path, recursive, error)) return false;
    if (::rmdir(p.constData()) != 0) {
        SetError(error, path, errno);
        return false;
    }
    return true;
}

qint64 FreeBytesOf(const QString& folder) {
#ifdef QB_TEST_HOOKS
    bool ok = false;
    const qint64 forced = qEnvironmentVariable("QB_TEST_PC_FREE_BYTES").toLongLong(&ok);
    if (ok) return forced;
#endif
    QStorageInfo storage(folder);
    if (!storage.isValid() || !storage.isReady()) return -1;
    return storage.bytesAvailable();
}

} // namespace qb
