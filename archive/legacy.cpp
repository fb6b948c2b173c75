// Decoders of the two older methods of the PKZIP 1.x generation, for archives from elsewhere:
// reduced (methods 2 to 5) and imploded (method 6).

#include "archive/extract.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace qb {

namespace {

// Unpacks one entry's data from a bit stream, with a sliding window as the source of repeated
// bytes. UnreduceEntry and ExplodeEntry allocate the tables and the window as session members, run
// the matching decoder and free them again on every way out, so the decoders must be reached
// through them. Unreduce loads follower sets, then passes each decoded byte through a small state
// machine. Explode has LoadTrees build its code trees, then reads literals and matches with
// DecodeSymbol. Both hand their output to PutWindowByte until BytesWritten reaches UnpackedSize.
int FollowerBits(int count) {
    if (count <= 2) return 1;
    if (count <= 4) return 2;
    if (count <= 8) return 3;
    if (count <= 16) return 4;
    return 5;
}

} // namespace

// --- methods 2 to 5 ------------------------------------------------------------------------

void ExtractSession::UnreduceEntry() {
    FollowerCount.reset(new (std::nothrow) std::uint8_t[256]);
    Followers.reset(new (std::nothrow) std::uint8_t[256 * 32]);
    Window.reset(new (std::nothrow) std::uint8_t[4096]);
    // The guard stands before the null test, so the early return frees whatever was obtained. The
    // BitSource is declared after it and is therefore destroyed before the buffers go.
    struct Free {
        ExtractSession& s;
        ~Free() {
            s.FollowerCount.reset();
            s.Followers.reset();
            s.Window.reset();
        }
    } release{*this};
    if (!FollowerCount || !Followers || !Window) {
        Reader.ReportError("Není dost paměti k rozvinutí ! Překračuji ...");
        Current->Outcome = EntryOutcome::NoMemory;
        // The skip needs the count of packed bytes, so Remaining is cleared only afterwards.
        SkipBytes(Remaining);
        Remaining = 0;
        EntryCrc = ~StoredCrc;
        return;
    }
    // An index can pass the end of its set: five followers take 3 bits, so 5 to 7 are possible and
    // read these zeros.
    std::memset(Followers.get(), 0, 256 * 32);
    WindowSize = 4096;
    BitSource in(*this);
    Unreduce(in);
}

void ExtractSession::Unreduce(BitSource& in) {
    const int m = Method;
    // The method splits a byte between length (low bits) and distance (high bits): method 2 leaves
    // 7 bits for the length, method 5 leaves 4 (mask 0x0F).
    const int lenMask = 0x7F >> (m - 2);
    // The sets are stored from byte 255 down to byte 0.
    for (int c = 255; c >= 0; --c) {
        const int count = in.ReadBits(6) & 0xFF;
        if (count > 32) {
            // more followers than a set holds: damaged data, or data that ended in the sets
            Reader.ReportError("Chybný dekódovací strom !");
            return;
        }
        FollowerCount[c] = static_cast<std::uint8_t>(count);
        for (int i = 0; i < count; ++i)
            Followers[c * 32 + i] = static_cast<std::uint8_t>(in.ReadBits(8));
    }
    int state = 0;
    int v = 0;
    int len = 0;
    std::memset(Window.get(), 0, 4096);
    WindowPos = 0;
    int last = 0;
    while (BytesWritten < UnpackedSize) {
        if (in.PaddingDone()) return;
        int c;
        const int count = FollowerCount[last];
        if (count == 0) {
            c = in.ReadBits(8);
        } else if (in.ReadBits(1) != 0) {
            c = in.ReadBits(8);
        } else {
            c = Followers[last * 32 + (in.ReadBits(FollowerBits(count)) & 31)];
        }
        c &= 0xFF;
        switch (state) {
        case 0:
            if (c == 144)
                state = 1;
            else
                PutWindowByte(static_cast<std::uint8_t>(c));
            break;
        case 1:
            // 144 introduces a match, so a literal 144 is sent as 144 followed by 0.
            if (c == 0) {
                PutWindowByte(144);
                state = 0;
            } else {
                v = c;
                len = c & lenMask;
                // A length field with all bits set means that another byte follows and is added to
                // it; otherwise the next byte is already the low part of the distance.
                state = len == lenMask ? 2 : 3;
            }
            break;
        case 2:
            len += c;
            state = 3;
            break;
        default: {
            // Method 5 with v = 0x25 and c = 10 gives 2 * 256 + 10 + 1 = 523. The largest distance
            // is 4096, so adding the window size once is enough to bring p back into range.
            const int dist = ((v >> (9 - m)) * 256) + c + 1;
            int p = WindowPos - dist;
            if (p < 0) p += 4096;
            for (int k = 0; k < len + 3; ++k) {
                PutWindowByte(Window[p]);
                p = (p + 1) & 4095;
            }
            state = 0;
            break;
        }
        }
        // The next follower set is chosen by the byte just decoded, in every state, not by the
        // last byte written out.
        last = c;
    }
}

// --- method 6 ------------------------------------------------------------------------------

void ExtractSession::ExplodeEntry() {
    WindowSize = (Flags & 2) ? 8192 : 4096;
    TreeCount = (Flags & 4) ? 3 : 2;
    MinMatch = TreeCount;
    // Two child slots for each node number: 0 to 63 are symbols, 64 to 127 inner nodes with the
    // root at 127. The literal tree does the same with 255 and 511.
    LengthTree.reset(new (std::nothrow) std::uint16_t[128 * 2]);
    DistTree.reset(new (std::nothrow) std::uint16_t[128 * 2]);
    if (TreeCount == 3) LitTree.reset(new (std::nothrow) std::uint16_t[512 * 2]);
    Window.reset(new (std::nothrow) std::uint8_t[WindowSize]);
    struct Free {
        ExtractSession& s;
        ~Free() {
            s.LengthTree.reset();
            s.DistTree.reset();
            s.LitTree.reset();
            s.Window.reset();
        }
    } release{*this};
    if (!LengthTree || !DistTree || (TreeCount == 3 && !LitTree) || !Window) {
        Reader.ReportError("Není dost paměti k rozpnutí ! Překračuji ...");
        Current->Outcome = EntryOutcome::NoMemory;
        SkipBytes(Remaining);
        Remaining = 0;
        EntryCrc = ~StoredCrc;
        return;
    }
    // 0xFFFF marks an empty slot; no node number comes near it.
    std::fill(LengthTree.get(), LengthTree.get() + 256, 0xFFFF);
    std::fill(DistTree.get(), DistTree.get() + 256, 0xFFFF);
    if (LitTree) std::fill(LitTree.get(), LitTree.get() + 1024, 0xFFFF);
    BitSource in(*this);
    Explode(in);
}

// Builds one Shannon-Fano tree from its description. False: the description is damaged.
bool ExtractSession::BuildTree(BitSource& in, std::uint16_t* tree, int root, int leafLimit, int symbols) {
    struct Entry {
        int Length;
        int Value;
    };
    std::vector<Entry> lengths;
    lengths.reserve(256);
    const int first = in.ReadBits(8);
    // The first byte holds the number of description bytes less one. At the end of the data n is 0
    // and the tree stays empty, which DecodeSymbol reports at its first step.
    const int n = first < 0 ? 0 : first + 1;
    for (int i = 0; i < n; ++i) {
        const int b = in.ReadBits(8) & 0xFF;
        // High half: run of symbols less one; low half: their bit length less one. 0x23 gives
        // three symbols of 4 bits.
        const int count = (b >> 4) + 1;
        for (int k = 0; k < count; ++k) {
            if (static_cast<int>(lengths.size()) >= symbols)
                return false; // more bit lengths than the tree has symbols
            lengths.push_back({(b & 0x0F) + 1, static_cast<int>(lengths.size())});
        }
    }
    // Codes are handed out from the back of this list, so symbols of equal length must keep their
    // order; an unstable sort would swap their codes.
    std::stable_sort(lengths.begin(), lengths.end(),
                     [](const Entry& a, const Entry& b) { return a.Length < b.Length; });
    unsigned code = 0;
    unsigned step = 0;
    int lastLength = 0;
    int nextInner = root - 1;
    for (auto it = lengths.rbegin(); it != lengths.rend(); ++it) {
        // The step added is that of the entry before, so it changes only after this line. Lengths
        // 1, 2, 2 for symbols 0, 1, 2 give symbol 2 code 00, symbol 1 code 01 and symbol 0 code 1.
        code = (code + step) & 0xFFFF;
        if (it->Length != lastLength) {
            lastLength = it->Length;
            step = 1u << (16 - lastLength);
        }
        const unsigned c = code >> (16 - it->Length);
        // AddTreeCode: the first bit that the stream delivers is the code's most significant.
        int node = root;
        for (int bit = it->Length - 1; bit >= 1; --bit) {
            // Catches a code that runs on through a finished symbol, and also inner nodes running
            // out, since nextInner has then come down to leafLimit.
            if (node <= leafLimit) return false;
            std::uint16_t& slot = tree[node * 2 + ((c >> bit) & 1)];
            if (slot == 0xFFFF) slot = static_cast<std::uint16_t>(nextInner--);
            node = slot;
        }
        if (node <= leafLimit) return false;
        std::uint16_t& last = tree[node * 2 + (c & 1)];
        // A taken slot means a repeated code or one that begins a longer code. Three symbols of
        // length 1 end here, as the third code wraps to 0.
        if (last != 0xFFFF) return false;
        last = static_cast<std::uint16_t>(it->Value);
    }
    return true;
}

bool ExtractSession::LoadTrees(BitSource& in) {
    // The stream holds the trees in this order: literals if present, lengths, distances.
    if (TreeCount == 3 && !BuildTree(in, LitTree.get(), 511, 255, 256)) return false;
    return BuildTree(in, LengthTree.get(), 127, 63, 64) && BuildTree(in, DistTree.get(), 127, 63, 64);
}

// Walks from the root until the number is a leaf, which is the symbol itself. bad is only ever set
// here, so the caller starts it as false and tests it before using the result.
int ExtractSession::DecodeSymbol(BitSource& in, const std::uint16_t* tree, int root, int leafLimit,
                                 bool& bad) {
    int v = root;
    while (v > leafLimit) {
        const int bit = in.ReadBits(1) & 1; // the end of the data reads as 1
        const std::uint16_t s = tree[v * 2 + bit];
        if (s == 0xFFFF) {
            Reader.ReportError("Úplně chybné kódování !");
            bad = true;
            return -1;
        }
        v = s;
    }
    return v;
}

void ExtractSession::Explode(BitSource& in) {
    if (!LoadTrees(in)) {
        Reader.ReportError("Chybný dekódovací strom !");
        return;
    }
    std::memset(Window.get(), 0, WindowSize);
    WindowPos = 0;
    bool bad = false;
    while (BytesWritten < UnpackedSize) {
        if (in.PaddingDone()) return;
        if (in.ReadBits(1) != 0) {
            int b;
            if (TreeCount == 3) {
                b = DecodeSymbol(in, LitTree.get(), 511, 255, bad);
                if (bad) return;
            } else {
                b = in.ReadBits(8) & 0xFF;
            }
            PutWindowByte(static_cast<std::uint8_t>(b));
            continue;
        }
        int dist;
        if (WindowSize == 8192) {
            const int low = in.ReadBits(7);
            const int high = DecodeSymbol(in, DistTree.get(), 127, 63, bad);
            if (bad) return;
            // Low 5 and high 2 give 5 + 256 = 261. The mask also keeps the value within the window
            // when the low bits were read past the end of the data.
            dist = (low | (high << 7)) & 0x1FFF;
        } else {
            const int low = in.ReadBits(6);
            const int high = DecodeSymbol(in, DistTree.get(), 127, 63, bad);
            if (bad) return;
            dist = (low | (high << 6)) & 0x0FFF;
        }
        int len = DecodeSymbol(in, LengthTree.get(), 127, 63, bad);
        if (bad) return;
        // Symbol 63 announces an extra length byte: 63 + 10 with MinMatch 3 copies 76 bytes.
        if (len == 63) len += in.ReadBits(8) & 0xFF;
        len += MinMatch;
        // A stored distance of 0 means the byte just before WindowPos.
        int p = WindowPos - dist - 1;
        if (p < 0) p += WindowSize;
        for (int k = 0; k < len; ++k) {
            PutWindowByte(Window[p]);
            p = (p + 1) & (WindowSize - 1);
        }
    }
}

} // namespace qb
