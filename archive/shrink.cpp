#include "archive/shrink.h"

#include <cstring>
#include <new>

namespace qb {

// A failed allocation is not reported here; AllocShrinkTables finds the null buffer and returns
// false.
ShrinkEncoder::ShrinkEncoder(std::int16_t& prefixCode, SinkFn sink, void* ctx)
    : PrefixCode(prefixCode), Sink(sink), SinkCtx(ctx) {
    OutBufStore.reset(new (std::nothrow) std::uint8_t[kOutSize]);
    OutBuf = OutBufStore.get();
}

ShrinkEncoder::~ShrinkEncoder() = default;

bool ShrinkEncoder::AllocShrinkTables() {
    if (!OutBuf) return false;
    const std::size_t n = kTableSize;
    const std::size_t bytes =
        n * 2 * 3 + n + kFreeCount * 2 + n / 8 + n * 2 + kHashSize * 4 + kHashSize * 2 + 16;
    Tables.reset(new (std::nothrow) std::uint8_t[bytes]);
    if (!Tables) return false;
    std::uint8_t* p = Tables.get();
    auto take = [&p](std::size_t size) {
        std::uint8_t* q = p;
        p += (size + 3) & ~std::size_t(3);
        return q;
    };
    // All tables share one block, widest elements first to keep them aligned. take rounds sizes up
    // to multiples of 4, which the 16 spare bytes cover.
    HashKey = reinterpret_cast<std::uint32_t*>(take(kHashSize * 4));
    HashCode = reinterpret_cast<std::uint16_t*>(take(kHashSize * 2));
    Child = reinterpret_cast<std::int16_t*>(take(n * 2));
    Sibling = reinterpret_cast<std::int16_t*>(take(n * 2));
    LastChild = reinterpret_cast<std::int16_t*>(take(n * 2));
    FreeCodes = reinterpret_cast<std::uint16_t*>(take(kFreeCount * 2));
    WalkStack = reinterpret_cast<std::uint16_t*>(take(n * 2));
    Suffix = take(n);
    ClearMarks = take(n / 8);
    return true;
}

void ShrinkEncoder::FreeShrinkTables() {
    Tables.reset();
    Child = Sibling = LastChild = nullptr;
    Suffix = ClearMarks = nullptr;
    FreeCodes = WalkStack = HashCode = nullptr;
    HashKey = nullptr;
}

void ShrinkEncoder::WriteOutputBuffer() {
    Sink(SinkCtx, OutBuf, OutIndex - 1);
    OutIndex = 1;
}

void ShrinkEncoder::HashClear() {
    std::memset(HashKey, 0, kHashSize * sizeof(std::uint32_t));
}

void ShrinkEncoder::HashInsertIfAbsent(int prefix, std::uint8_t byte, int code) {
    // The added 1 keeps 0 free as the mark of an empty slot, even for prefix 0 and byte 0. At most
    // 7935 of the 16384 slots are in use, so probing always meets an empty one.
    const std::uint32_t key = ((static_cast<std::uint32_t>(prefix) << 8) | byte) + 1;
    std::uint32_t h = (key * 2654435761u) >> (32 - kHashBits);
    while (HashKey[h] != 0) {
        if (HashKey[h] == key) return; // an earlier child of that byte is the one the list walk finds
        h = (h + 1) & (kHashSize - 1);
    }
    HashKey[h] = key;
    HashCode[h] = static_cast<std::uint16_t>(code);
}

void ShrinkEncoder::InitShrinkTable() {
    for (int c = 0; c < kTableSize; ++c) {
        Child[c] = -1;
        Sibling[c] = -1;
        LastChild[c] = -1;
        Suffix[c] = static_cast<std::uint8_t>(c < 256 ? c : 0);
    }
    // The list starts at 257 because code 256 introduces the control codes.
    for (int k = 0; k < kFreeCount; ++k)
        FreeCodes[k] = static_cast<std::uint16_t>(257 + k);
    NextFree = 257;
    TableFull = false;
    HashClear();
}

void ShrinkEncoder::AddShrinkEntry(int prefix, std::uint8_t byte) {
    if (NextFree <= 8191) {
        const int code = FreeCodes[NextFree - 257];
        ++NextFree;
        Child[code] = -1;
        Sibling[code] = -1;
        LastChild[code] = -1;
        Suffix[code] = byte;
        // Appending at the tail keeps the children in the order they were added, on which the
        // choice among equal bytes rests.
        if (Child[prefix] < 0)
            Child[prefix] = static_cast<std::int16_t>(code);
        else
            Sibling[LastChild[prefix]] = static_cast<std::int16_t>(code);
        LastChild[prefix] = static_cast<std::int16_t>(code);
        HashInsertIfAbsent(prefix, byte, code);
    }
    if (NextFree > 8191) TableFull = true;
}

// Frees every code above 256 that has no child when the clear begins. A node is tested before
// its own children are pruned, so a node whose children all go stays, as a leaf for the next
// clear. The walk is iterative: a run of one byte value builds chains thousands deep.
void ShrinkEncoder::PartialClear() {
    std::memset(ClearMarks, 0, kTableSize / 8);
    HashClear();
    int top = 0;
    for (int root = 255; root >= 0; --root)
        WalkStack[top++] = static_cast<std::uint16_t>(root);
    while (top > 0) {
        const int node = WalkStack[--top];
        int prev = -1;
        int c = Child[node];
        while (c >= 0) {
            const int next = Sibling[c];
            if (Child[c] < 0) {
                // a leaf: unlink and mark it
                if (prev < 0)
                    Child[node] = static_cast<std::int16_t>(next);
                else
                    Sibling[prev] = static_cast<std::int16_t>(next);
                Sibling[c] = -1;
                ClearMarks[c >> 3] |= static_cast<std::uint8_t>(1u << (c & 7));
            } else {
                HashInsertIfAbsent(node, Suffix[c], c);
                WalkStack[top++] = static_cast<std::uint16_t>(c);
                prev = c;
            }
            c = next;
        }
        LastChild[node] = static_cast<std::int16_t>(prev);
    }
    // A local count: through the member, each store to the list would wait for the one before
    // (the compiler cannot tell the two apart).
    int next = kTableSize;
    for (int c = kTableSize - 1; c >= 257; --c)
        if (ClearMarks[c >> 3] & (1u << (c & 7))) FreeCodes[--next - 257] = static_cast<std::uint16_t>(c);
    NextFree = static_cast<std::uint16_t>(next);
    if (NextFree <= 8191) TableFull = false;
}

} // namespace qb
