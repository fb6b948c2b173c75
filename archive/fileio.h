#pragma once

// Small POSIX file layer of the archive component: every failure of a read, write, seek or
// size query throws ArchiveIOError; opening and closing report through their result.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace qb::fio {

class File {
  public:
    File() = default;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool OpenRead(const std::string& path);                   // errno kept in Error()
    bool CreateWrite(const std::string& path, bool noFollow); // truncates an existing file
    bool AdoptFd(int fd, const std::string& path);
    bool IsOpen() const { return Fd >= 0; }
    int Error() const { return LastErrno; }
    const std::string& Path() const { return Name; }

    std::size_t Read(void* buf, std::size_t n);    // fewer at the end of the file
    void WriteAll(const void* buf, std::size_t n); // a short write throws
    void Seek(std::int64_t pos);
    std::int64_t Tell();
    std::int64_t Size();
    void Truncate(std::int64_t size);
    void SetTimes(std::time_t mtime); // failures ignored
    bool Close();                     // False on failure, errno in Error()
    std::int64_t MTime();             // last write time of the open file

  private:
    int Fd = -1;
    int LastErrno = 0;
    std::string Name;
};

[[noreturn]] void ThrowIO(const std::string& what, const std::string& path, int err);

bool IsRegularFile(const std::string& path); // follows links
bool IsFolder(const std::string& path);      // follows links
bool Exists(const std::string& path);        // anything, links not followed
bool IsLink(const std::string& path);
bool ForceDirectories(const std::string& path);

// The error code of a failed operation as the reader's messages number them: 2 file not found,
// 3 path not found, 5 access denied, 101 disk full; other errors keep their errno.
int ErrorCode(int err, bool creating);

// MS-DOS date and time of a local time, and back.
void ToDosDateTime(std::time_t t, std::uint16_t& date, std::uint16_t& time);
std::time_t FromDosDateTime(std::uint16_t date, std::uint16_t time);

} // namespace qb::fio
