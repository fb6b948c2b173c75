/*
 * Cuts paths into folder, name and extension, makes them absolute and supplies small string
 * helpers. The path functions work on the text alone, except that ExpandFileName asks for the
 * current folder. NamePart and DirPart share LastSep and fall back to a colon, so they cut a path
 * at the same place; BaseNamePart and ExtPart then look for dots, the first and the last one
 * respectively.
 */
#include "archive/ktStr.h"

#include <unistd.h>

#include <vector>

namespace qb {

namespace {

// Windows-1250 lower-case national letters and their upper-case partners, in table order.
const unsigned char kLower[22] = {0xFC, 0xE9, 0xEF, 0xE4, 0xE8, 0xEC, 0xE5, 0xBE, 0x9E, 0xF4, 0xF6,
                                  0xF9, 0xFD, 0x9D, 0xE1, 0xED, 0xF3, 0xFA, 0xF2, 0x9A, 0xF8, 0xE0};
// Paired with kLower by index, so both tables must keep the same order and length.
const unsigned char kUpper[22] = {0xDC, 0xC9, 0xCF, 0xC4, 0xC8, 0xCC, 0xC5, 0xBC, 0x8E, 0xD4, 0xD6,
                                  0xD9, 0xDD, 0x8D, 0xC1, 0xCD, 0xD3, 0xDA, 0xD2, 0x8A, 0xD8, 0xC0};

// Position (0-based) of the last separator, or npos.
std::string::size_type LastSep(const std::string& path) {
    // i stays one above the index tested, so the unsigned counter can stop at 0 without wrapping.
    for (auto i = path.size(); i > 0; --i)
        if (IsPathSep(path[i - 1])) return i - 1;
    return std::string::npos;
}

} // namespace

char NationalUpCase(char c) {
    const auto u = static_cast<unsigned char>(c);
    for (int i = 0; i < 22; ++i)
        if (kLower[i] == u) return static_cast<char>(kUpper[i]);
    // Clearing bit 0x20 turns 0x61 into 0x41. Bytes found neither here nor in the table pass
    // unchanged.
    if (u >= 'a' && u <= 'z') return static_cast<char>(u & ~0x20);
    return c;
}

std::string ReplicateChar(char c, int count) {
    // A negative count would become a huge unsigned length, so it yields an empty string.
    return count > 0 ? std::string(count, c) : std::string();
}

std::string Spaces(int count) {
    return ReplicateChar(' ', count);
}

std::string ReverseStr(const std::string& s) {
    return std::string(s.rbegin(), s.rend());
}

bool FindExtDot(const std::string& path, std::uint16_t& position) {
    const auto dot = path.rfind('.');
    // The 1-based position of the dot is also the 0-based index of the character after it: in
    // "ab.txt" it is 3, where "txt" starts. It stays set even when a separator further on makes
    // the result False, as in "a.b/c".
    position = dot == std::string::npos ? 0 : static_cast<std::uint16_t>(dot + 1);
    if (position == 0) return false;
    const std::string after = path.substr(dot + 1, 64);
    for (char c : after)
        if (IsPathSep(c)) return false;
    return true;
}

std::string ExtPart(const std::string& path) {
    std::uint16_t pos = 0;
    if (!FindExtDot(path, pos)) return std::string();
    // At most three characters: "page.html" gives "htm".
    return path.substr(pos, 3);
}

std::string NamePart(const std::string& path) {
    const auto sep = LastSep(path);
    if (sep != std::string::npos) return path.substr(sep + 1);
    // The colon counts only without a separator: "C:y.txt" gives "y.txt".
    const auto colon = path.rfind(':');
    if (colon != std::string::npos) return path.substr(colon + 1);
    return path;
}

std::string DirPart(const std::string& path) {
    auto cut = LastSep(path);
    if (cut == std::string::npos) cut = path.rfind(':');
    if (cut == std::string::npos) return std::string();
    // The separator or colon itself is dropped, so "/a" gives an empty string just as "a" does. An
    // overlong folder keeps its last 255 characters.
    std::string dir = path.substr(0, cut);
    if (dir.size() > 255) dir.erase(0, dir.size() - 255);
    return dir;
}

std::string BaseNamePart(const std::string& path) {
    const std::string name = NamePart(path);
    // Cuts at the first dot: "a.tar.gz" gives "a", while ExtPart gives "gz".
    const auto dot = name.find('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string WordToStr(std::uint16_t n) {
    return std::to_string(n);
}

std::string WithTrailingSep(const std::string& path) {
    if (path.empty() || IsPathSep(path.back())) return path;
    return path + PathSep;
}

std::string ExpandFileName(const std::string& path) {
    std::string full = path;
    if (full.empty() || !IsPathSep(full[0])) {
        std::vector<char> buf(4096);
        const char* cwd = getcwd(buf.data(), buf.size());
        full = WithTrailingSep(cwd ? cwd : "") + full;
    }
    std::vector<std::string> parts;
    std::string part;
    auto flush = [&] {
        // ".." removes the folder before it and has no effect at the root. Empty parts from
        // doubled separators vanish.
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        part.clear();
    };
    for (char c : full) {
        if (IsPathSep(c))
            flush();
        else
            part += c;
    }
    // The last component has no separator behind it to trigger this.
    flush();
    std::string out;
    for (const auto& p : parts)
        out += PathSep + p;
    // Everything cancelled out, as in "/a/..", which leaves the root.
    if (out.empty()) out = std::string(1, PathSep);
    // Keep a trailing separator: it tells a folder name from a file name.
    if (!path.empty() && IsPathSep(path.back()) && out.size() > 1) out += PathSep;
    return out;
}

} // namespace qb
