#pragma once

// String and path helpers of the archive component. Strings are byte strings; positions count
// from 1 where a helper hands one out. Both "/" and "\" separate folders, so DOS-style paths and
// the program's POSIX paths work alike; paths are built with the platform's separator.

#include <cstdint>
#include <string>

namespace qb {

#ifdef _WIN32
constexpr char PathSep = '\\';
#else
constexpr char PathSep = '/';
#endif

inline bool IsPathSep(char c) {
    return c == '/' || c == '\\';
}

// Upper-cases one Windows-1250 character: the national letters by their table, a to z plainly.
char NationalUpCase(char c);
std::string ReplicateChar(char c, int count);
std::string Spaces(int count);
std::string ReverseStr(const std::string& s);
// Position of the last "." of the path (0: none); True when there is one and the (at most) 64
// characters after it hold no separator.
bool FindExtDot(const std::string& path, std::uint16_t& position);
std::string ExtPart(const std::string& path);
std::string NamePart(const std::string& path);
std::string DirPart(const std::string& path);
std::string BaseNamePart(const std::string& path);
std::string WordToStr(std::uint16_t n);

// The path with the platform's separator appended when it is not empty and does not end in one.
std::string WithTrailingSep(const std::string& path);
// The path made absolute against the current folder, "." and ".." components resolved
// textually (links are not followed).
std::string ExpandFileName(const std::string& path);

} // namespace qb
