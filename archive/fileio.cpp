/*
 * Wraps one POSIX descriptor per File object and adds path tests, folder creation and MS-DOS time
 * conversion. A File starts closed; OpenRead, CreateWrite or AdoptFd gives it a descriptor, the
 * transfer methods then work at the kernel's file position, and Close or the destructor gives the
 * descriptor back. The path is stored on opening so that ThrowIO can name the file in its message.
 * ErrorCode translates the errno values kept or thrown here into the reader's own numbers.
 */
#include "archive/fileio.h"

#include "archive/ktStr.h"
#include "archive/ktZip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qb::fio {

void ThrowIO(const std::string& what, const std::string& path, int err) {
    std::string text = what + " " + path;
    // With err 0 the message ends after the path, without a system text.
    if (err != 0) text += ": " + std::string(std::strerror(err));
    throw ArchiveIOError(text, err);
}

File::~File() {
    // A failing close goes unnoticed here; call Close first when its result matters.
    if (Fd >= 0) ::close(Fd);
}

bool File::OpenRead(const std::string& path) {
    Name = path;
    Fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    LastErrno = Fd < 0 ? errno : 0;
    if (Fd >= 0) {
        struct stat st {};
        // open with O_RDONLY succeeds on a folder and only a later read would fail, so a folder is
        // turned into an open error here.
        if (::fstat(Fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(Fd);
            Fd = -1;
            LastErrno = EISDIR;
        }
    }
    return Fd >= 0;
}

bool File::CreateWrite(const std::string& path, bool noFollow) {
    Name = path;
    int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    // If the last path component is a link, open now fails with ELOOP, which ErrorCode reports as
    // 5. Links among the parent folders are still followed.
    if (noFollow) flags |= O_NOFOLLOW;
    Fd = ::open(path.c_str(), flags, 0644);
    LastErrno = Fd < 0 ? errno : 0;
    return Fd >= 0;
}

// The File owns fd from here on and closes it; the caller must not.
bool File::AdoptFd(int fd, const std::string& path) {
    Name = path;
    Fd = fd;
    LastErrno = 0;
    return Fd >= 0;
}

std::size_t File::Read(void* buf, std::size_t n) {
    auto* p = static_cast<char*>(buf);
    std::size_t done = 0;
    // read may deliver less than asked before the end of the file, so the loop goes on until n
    // bytes are in or read returns 0. A signal (EINTR) just repeats the call.
    while (done < n) {
        const ssize_t r = ::read(Fd, p + done, n - done);
        if (r < 0) {
            if (errno == EINTR) continue;
            ThrowIO("Cannot read", Name, errno);
        }
        if (r == 0) break;
        done += static_cast<std::size_t>(r);
    }
    return done;
}

void File::WriteAll(const void* buf, std::size_t n) {
    const auto* p = static_cast<const char*>(buf);
    while (n > 0) {
        const ssize_t r = ::write(Fd, p, n);
        if (r < 0) {
            if (errno == EINTR) continue;
            ThrowIO("Cannot write", Name, errno);
        }
        // A write of 0 bytes sets no errno and would repeat forever, so it counts as a full disk.
        if (r == 0) ThrowIO("Cannot write", Name, ENOSPC);
        p += r;
        n -= static_cast<std::size_t>(r);
    }
}

void File::Seek(std::int64_t pos) {
    // A negative position never reaches lseek, so errno would be stale; EINVAL stands in for it.
    if (pos < 0 || ::lseek(Fd, static_cast<off_t>(pos), SEEK_SET) < 0)
        ThrowIO("Cannot seek in", Name, pos < 0 ? EINVAL : errno);
}

std::int64_t File::Tell() {
    const off_t p = ::lseek(Fd, 0, SEEK_CUR);
    if (p < 0) ThrowIO("Cannot find the position in", Name, errno);
    return p;
}

std::int64_t File::Size() {
    struct stat st {};
    if (::fstat(Fd, &st) != 0) ThrowIO("Cannot find the size of", Name, errno);
    return st.st_size;
}

std::int64_t File::MTime() {
    struct stat st {};
    if (::fstat(Fd, &st) != 0) ThrowIO("Cannot find the time of", Name, errno);
    return st.st_mtime;
}

void File::Truncate(std::int64_t size) {
    if (::ftruncate(Fd, static_cast<off_t>(size)) != 0) ThrowIO("Cannot cut off", Name, errno);
}

void File::SetTimes(std::time_t mtime) {
    struct timespec ts[2];
    ts[0].tv_sec = mtime;
    ts[0].tv_nsec = 0;
    // Access time and write time get the same value.
    ts[1] = ts[0];
    (void)::futimens(Fd, ts);
}

bool File::Close() {
    if (Fd < 0) return true;
    const int r = ::close(Fd);
    // Cleared even when close fails, so neither a second Close nor the destructor closes a number
    // that may by then belong to another file.
    Fd = -1;
    LastErrno = r == 0 ? 0 : errno;
    return r == 0;
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool IsLink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Works from the deepest folder upwards: for "a/b/c" with only "a" present, the call recurses to
// "a/b", creates it, then creates "a/b/c". An empty path fails, and a lone "/" keeps its
// separator.
bool ForceDirectories(const std::string& path) {
    if (path.empty()) return false;
    std::string p = path;
    while (p.size() > 1 && IsPathSep(p.back()))
        p.pop_back();
    if (IsFolder(p)) return true;
    const std::string parent = DirPart(p);
    if (!parent.empty() && parent != p && !ForceDirectories(parent)) return false;
    // EEXIST counts as success if a folder is there now, as when another process created it after
    // the test above.
    return ::mkdir(p.c_str(), 0777) == 0 || (errno == EEXIST && IsFolder(p));
}

int ErrorCode(int err, bool creating) {
    switch (err) {
    case 0:
        return 0;
    case ENOENT:
        // When a file is being created, what is missing is a folder of its path, not the file
        // itself.
        return creating ? 3 : 2;
    case ENOTDIR:
    case ENAMETOOLONG:
        return 3;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ELOOP:
        return 5;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return 101;
    default:
        return err;
    }
}

void ToDosDateTime(std::time_t t, std::uint16_t& date, std::uint16_t& time) {
    struct tm tm {};
    if (!localtime_r(&t, &tm) || tm.tm_year < 80) {
        date = (0 << 9) | (1 << 5) | 1; // 1980-01-01, the format's first day
        time = 0;
        return;
    }
    // The year field has seven bits counted from 1980, so later years are held at 2107.
    if (tm.tm_year > 80 + 127) tm.tm_year = 80 + 127;
    // 2024-03-15 gives 44 << 9 | 3 << 5 | 15 = 22639. Seconds are stored halved, so an odd second
    // is lost.
    date = static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

std::time_t FromDosDateTime(std::uint16_t date, std::uint16_t time) {
    struct tm tm {};
    tm.tm_year = ((date >> 9) & 0x7F) + 80;
    tm.tm_mon = ((date >> 5) & 0x0F) - 1;
    tm.tm_mday = date & 0x1F;
    tm.tm_hour = (time >> 11) & 0x1F;
    tm.tm_min = (time >> 5) & 0x3F;
    tm.tm_sec = (time & 0x1F) * 2;
    // -1 lets mktime decide whether summer time applied. mktime also normalises fields out of
    // range: month 0 becomes December of the year before.
    tm.tm_isdst = -1;
    return mktime(&tm);
}

} // namespace qb::fio
