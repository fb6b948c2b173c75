#pragma once

// The shrink encoder (ZIP method 1): dynamic LZW, 9 to 13 bit codes, partial clearing.
// Each node keeps its children in a list in the order they were added, and a small hash table
// finds the first child with a given byte in constant time; it always gives the child that
// the list walk would give, so the code stream is the walk's, byte for byte.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qb {

class ShrinkEncoder {
  public:
    static constexpr int kTableSize = 8192;
    static constexpr int kFreeCount = 7935;
    static constexpr unsigned kOutSize = 10240;
    using SinkFn = void (*)(void* ctx, const std::uint8_t* data, std::size_t n);

    // prefixCode: where the current prefix code lives (the writer component's field).
    ShrinkEncoder(std::int16_t& prefixCode, SinkFn sink, void* ctx);
    ~ShrinkEncoder();

    bool AllocShrinkTables(); // False when memory cannot be obtained
    void FreeShrinkTables();
    void InitShrinkTable();

    // Output buffer of the archive (1-based OutIndex as the format's steps count it).
    void PutByte(std::uint8_t b) {
        OutBuf[OutIndex - 1] = b;
        if (++OutIndex > kOutSize) WriteOutputBuffer();
    }
    void WriteOutputBuffer();
    void FlushOutput() {
        if (OutIndex > 1) WriteOutputBuffer();
    }
    std::size_t BufferedBytes() const { return OutIndex - 1; }

    void BeginEntry() { FirstByte = true; }
    // One encoder step: a byte 0..255, or -1 at the end of the input.
    void ShrinkByte(int value) {
        if (FirstByte) {
            BitBuf = 0;
            BitCount = 0;
            CodeWidth = 9;
            MaxCode = 511;
            PrefixCode = static_cast<std::int16_t>(value);
            FirstByte = false;
            return;
        }
        if (value < 0) {
            PutCode(PrefixCode);
            PutCode(-1);
            FlushOutput();
            return;
        }
        if (TableFull) {
            PutCode(PrefixCode);
            PutCode(256);
            PutCode(2);
            PartialClear();
            AddShrinkEntry(PrefixCode, static_cast<std::uint8_t>(value));
            PrefixCode = static_cast<std::int16_t>(value);
            return;
        }
        const int child = FindShrinkChild(PrefixCode, static_cast<std::uint8_t>(value));
        if (child >= 0) {
            PrefixCode = static_cast<std::int16_t>(child);
            return;
        }
        PutCode(PrefixCode);
        AddShrinkEntry(PrefixCode, static_cast<std::uint8_t>(value));
        PrefixCode = static_cast<std::int16_t>(value);
        if (NextFree <= 8191 && FreeCodes[NextFree - 257] > MaxCode && CodeWidth < 13) {
            PutCode(256);
            PutCode(1);
            ++CodeWidth;
            MaxCode = static_cast<std::uint16_t>((1u << CodeWidth) - 1);
        }
    }

    // Appends a code of the current width; -1 writes the partly filled byte.
    void PutCode(int code) {
        if (code < 0) {
            if (BitCount > 0) PutByte(static_cast<std::uint8_t>(BitBuf));
            return;
        }
        BitBuf |= (static_cast<std::uint32_t>(code) & ((1u << CodeWidth) - 1)) << BitCount;
        BitCount += CodeWidth;
        while (BitCount >= 8) {
            PutByte(static_cast<std::uint8_t>(BitBuf));
            BitBuf >>= 8;
            BitCount -= 8;
        }
    }

    // The first child of prefix whose suffix is byte, or -1.
    int FindShrinkChild(int prefix, std::uint8_t byte) const {
        const std::uint32_t key = ((static_cast<std::uint32_t>(prefix) << 8) | byte) + 1;
        std::uint32_t h = (key * 2654435761u) >> (32 - kHashBits);
        while (HashKey[h] != 0) {
            if (HashKey[h] == key) return HashCode[h];
            h = (h + 1) & (kHashSize - 1);
        }
        return -1;
    }
    void AddShrinkEntry(int prefix, std::uint8_t byte);
    void PartialClear();

    std::uint16_t CodeWidthNow() const { return CodeWidth; }
    std::uint16_t NextFreeNow() const { return NextFree; }

  private:
    static constexpr int kHashBits = 14;
    static constexpr std::uint32_t kHashSize = 1u << kHashBits;

    void HashInsertIfAbsent(int prefix, std::uint8_t byte, int code);
    void HashClear();

    std::int16_t& PrefixCode;
    SinkFn Sink;
    void* SinkCtx;

    std::unique_ptr<std::uint8_t[]> OutBufStore;
    std::uint8_t* OutBuf = nullptr;
    unsigned OutIndex = 1;

    std::uint32_t BitBuf = 0;
    unsigned BitCount = 0;
    unsigned CodeWidth = 9;
    std::uint16_t MaxCode = 511;
    bool FirstByte = true;
    bool TableFull = false;
    std::uint16_t NextFree = 257;

    // ShrinkTable, one node per code, plus the tail of each child list and the lookup.
    std::int16_t* Child = nullptr;
    std::int16_t* Sibling = nullptr;
    std::uint8_t* Suffix = nullptr;
    std::int16_t* LastChild = nullptr;
    std::uint16_t* FreeCodes = nullptr;
    std::uint8_t* ClearMarks = nullptr;
    std::uint16_t* WalkStack = nullptr;
    std::uint32_t* HashKey = nullptr;
    std::uint16_t* HashCode = nullptr;
    std::unique_ptr<std::uint8_t[]> Tables;
};

} // namespace qb
