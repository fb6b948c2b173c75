/*
 * Holds the CRC-32 code, the wildcard comparison and the non-decoding parts of the zip components:
 * error reporting, the summary of an extraction report and the reading of a backup header. Error
 * messages go to the component's own OnError first, then to the process-wide hook, and to stderr
 * when neither is set. The CRC tables are built at compile time, the eight-byte tables from the
 * single-byte one, so the order of their definitions matters.
 */
#include "archive/ktZip.h"

#include "archive/fileio.h"
#include "archive/ktStr.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace qb {

namespace {

struct CrcTable {
    std::uint32_t T[256];
    constexpr CrcTable() : T() {
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            // Entry n is the register after shifting the byte n through eight bit steps of the
            // reflected CRC-32 polynomial.
            T[n] = c;
        }
    }
};
constexpr CrcTable kCrc;

// Eight tables for the block update: eight bytes a step, the same register as eight single steps.
struct CrcSlices {
    // T[k][n] is the effect of byte n once k further zero bytes have followed it; each table is
    // the one before advanced by one byte.
    std::uint32_t T[8][256];
    constexpr CrcSlices() : T() {
        for (int n = 0; n < 256; ++n)
            T[0][n] = kCrc.T[n];
        for (int k = 1; k < 8; ++k)
            for (int n = 0; n < 256; ++n)
                T[k][n] = (T[k - 1][n] >> 8) ^ T[0][T[k - 1][n] & 0xFF];
    }
};
constexpr CrcSlices kSlices;

std::mutex& HookMutex() {
    // A local static is built on first use, so the hook can be set even while other static objects
    // are still being constructed.
    static std::mutex m;
    return m;
}
ArchiveErrorHook& Hook() {
    static ArchiveErrorHook h;
    return h;
}

void DefaultReport(const std::string& message) {
    ArchiveErrorHook hook;
    {
        std::lock_guard<std::mutex> lock(HookMutex());
        // The hook is copied under the lock and called after its release, so a hook may itself
        // call SetArchiveErrorHook without a deadlock.
        hook = Hook();
    }
    if (hook)
        hook(message);
    else
        std::fprintf(stderr, "%s\n", message.c_str());
}

// MatchWild over the suffixes a[i..] and b[j..], memoised: the rules try every split point after
// a "*", which without the table is exponential in the number of stars.
class WildMatcher {
  public:
    // A memo cell is -1 until computed, then 0 or 1. The extra row and column stand for the empty
    // suffixes. Both strings are held by reference and must outlive the matcher.
    WildMatcher(const std::string& a, const std::string& b)
        : A(a), B(b), Memo((a.size() + 1) * (b.size() + 1), -1) {}

    bool Match(std::size_t i, std::size_t j) {
        // The reference stays valid through the recursion because Memo is never resized. The
        // recursion ends because a nested call starts at least one character further on in one of
        // the strings.
        signed char& m = Memo[i * (B.size() + 1) + j];
        if (m < 0) m = Compute(i, j) ? 1 : 0;
        return m == 1;
    }

  private:
    bool Compute(std::size_t i, std::size_t j) {
        const std::size_t la = A.size(), lb = B.size();
        bool r = true;
        if (i >= la && j < lb)
            r = B[j] == '*';
        else if (j >= lb && i < la)
            r = A[i] == '*';
        while (r && i < la && j < lb) {
            // Tested before "*", so a "?" on either side pairs with exactly one character of the
            // other, even a star.
            if (A[i] == '?' || B[j] == '?') {
                ++i;
                ++j;
            } else if (A[i] == '*') {
                ++i;
                // A star at the very end takes the whole rest of the other string.
                if (i >= la) {
                    j = lb;
                } else {
                    bool found = false;
                    // Tries each start for the text after the star: for "*b" against "ab", k = 0
                    // fails on "a" and k = 1 matches.
                    for (std::size_t k = j; k < lb && !found; ++k)
                        found = Match(i, k);
                    if (found) {
                        // Match has already compared both suffixes to their ends, so the indexes
                        // jump there and the checks below pass.
                        i = la;
                        j = lb;
                    } else {
                        r = false;
                    }
                }
            } else if (B[j] == '*') {
                ++j;
                if (j >= lb) {
                    i = la;
                } else {
                    bool found = false;
                    for (std::size_t k = i; k < la && !found; ++k)
                        found = Match(k, j);
                    if (found) {
                        i = la;
                        j = lb;
                    } else {
                        r = false;
                    }
                }
            } else if (NationalUpCase(A[i]) == NationalUpCase(B[j])) {
                ++i;
                ++j;
            } else {
                r = false;
            }
        }
        // Stars left over match nothing, so "a*" equals "a"; any other leftover character is a
        // mismatch.
        if (i >= la) {
            while (j < lb && B[j] == '*')
                ++j;
            if (j < lb) r = false;
        }
        if (j >= lb) {
            while (i < la && A[i] == '*')
                ++i;
            if (i < la) r = false;
        }
        return r;
    }

    const std::string& A;
    const std::string& B;
    std::vector<signed char> Memo;
};

} // namespace

void SetArchiveErrorHook(ArchiveErrorHook hook) {
    std::lock_guard<std::mutex> lock(HookMutex());
    Hook() = std::move(hook);
}

std::uint32_t UpdateCrc32(std::uint8_t byte, std::uint32_t reg) {
    // Works on the raw register: the caller supplies the start value and does the final inversion,
    // as Crc32Of does.
    return kCrc.T[(reg ^ byte) & 0xFF] ^ (reg >> 8);
}

std::uint32_t Crc32Block(const std::uint8_t* p, std::size_t n, std::uint32_t reg) {
    const auto& t = kSlices.T;
    while (n >= 8) {
        // The bytes are put together by shifts, so neither alignment nor the machine's byte order
        // matters. The old register affects only the first four bytes. The top byte is cast first
        // because shifting it as an int could reach the sign bit.
        const std::uint32_t lo =
            reg ^ (p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24));
        const std::uint32_t hi = p[4] | (p[5] << 8) | (p[6] << 16) | (static_cast<std::uint32_t>(p[7]) << 24);
        // The first byte has seven more behind it and uses table 7; the last has none and uses
        // table 0.
        reg = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    // The remaining 0 to 7 bytes go singly.
    while (n-- > 0)
        reg = kCrc.T[(reg ^ *p++) & 0xFF] ^ (reg >> 8);
    return reg;
}

std::uint32_t Crc32Of(const void* data, std::size_t size) {
    // Starts with all ones and inverts at the end, the usual CRC-32: "123456789" gives 0xCBF43926,
    // from one block step and one single step.
    return ~Crc32Block(static_cast<const std::uint8_t*>(data), size, 0xFFFFFFFFu);
}

bool MatchWild(const std::string& a, const std::string& b) {
    WildMatcher m(a, b);
    return m.Match(0, 0);
}

// Wildcards and case folding apply to name and extension only; the folders must be equal byte for
// byte.
bool SameFileSpec(const std::string& x, const std::string& y) {
    return MatchWild(BaseNamePart(x), BaseNamePart(y)) && MatchWild(ExtPart(x), ExtPart(y)) &&
           DirPart(x) == DirPart(y);
}

// --- components --------------------------------------------------------------------------

TZip::TZip(ArchiveComponent* owner) : ArchiveComponent(owner) {}
TZip::~TZip() = default;

void TZip::ReportError(const std::string& message) {
    if (OnError)
        OnError(this, message);
    else
        DefaultReport(message);
}

TUnZip::TUnZip(ArchiveComponent* owner) : ArchiveComponent(owner) {}
TUnZip::~TUnZip() = default;

void TUnZip::SetExtrPath(const std::string& path) {
    ExtrPathValue = WithTrailingSep(path);
}

void TUnZip::ReportError(const std::string& message) {
    if (OnError)
        OnError(this, message);
    else
        DefaultReport(message);
}

bool ExtractReport::AllGood() const {
    // An archive that was not found, not read to its end or had a damaged header fails whatever
    // its entries say.
    if (!ArchiveFound || !ReachedEnd || HeaderDamage) return false;
    // Entries left out by the selection do not count, so a complete archive without a selected
    // entry is good.
    for (const auto& e : Entries)
        if (e.Outcome != EntryOutcome::NotSelected && !e.Good()) return false;
    return true;
}

// Looks at the entries alone: an empty list does not prove success, which AllGood decides. A name
// that occurs twice among the bad entries is listed twice.
std::vector<std::string> ExtractReport::BadEntries() const {
    std::vector<std::string> bad;
    for (const auto& e : Entries)
        if (e.Outcome != EntryOutcome::NotSelected && !e.Good()) bad.push_back(e.Name);
    return bad;
}

// A file that cannot be opened or read, or is shorter than the header, gives False and leaves
// header untouched.
bool ReadBackupHeader(const std::string& path, BackupHeader& header) {
    fio::File f;
    if (!f.OpenRead(path)) return false;
    unsigned char h[kArcHeaderSize];
    try {
        if (f.Read(h, sizeof h) != sizeof h) return false;
    } catch (const ArchiveIOError&) {
        return false;
    }
    // Layout: 16 bytes marker, 32 bytes label, then a 4-byte signed value, lowest byte first: 01
    // 02 00 00 reads as 513. The marker is copied, not checked, so the caller has to compare it.
    std::copy(h, h + 16, header.Marker.begin());
    std::copy(h + 16, h + 48, header.Label.begin());
    header.Value = static_cast<std::int32_t>(h[48] | (h[49] << 8) | (h[50] << 16) |
                                             (static_cast<std::uint32_t>(h[51]) << 24));
    return true;
}

} // namespace qb
