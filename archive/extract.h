#pragma once

// The working state of one TUnZip call: archive input, entry output, bit reader and the
// decoders of methods 1 to 6. Internal to the archive component.

#include "archive/fileio.h"
#include "archive/ktZip.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qb {

class ExtractSession {
public:
    enum Mode { ModeExtract, ModeTest, ModeList };

    ExtractSession(TUnZip& reader, int mode);
    ~ExtractSession();

    bool DoExtract(); // False: the call ends with False

private:
    friend struct DecoderAccess;
    static constexpr std::uint32_t kBufSize = 8192;

    // --- archive input
    bool AllocIOBuffers();
    void FillInputBuffer();
    int ReadArcByte() {
        if (InPos > static_cast<std::uint32_t>(InCount)) {
            if (AtEnd)
                return -1;
            FillInputBuffer();
        }
        if (AtEnd)
            return -1;
        return ArcBuf[InPos++ - 1];
    }
    int ReadDataByte() {
        if (Remaining <= 0)
            return -1;
        const int c = ReadArcByte();
        if (Progress)
            Reader.OnProgress(&Reader, DataProgress());
        --Remaining;
        RemR -= 100;
        while (RemR < 0) {
            RemR += PackedSize;
            --RemQ;
        }
        return c;
    }
    // 100 - round(Remaining / PackedSize * 100), halves to the even neighbour.
    std::int16_t DataProgress() const {
        std::int64_t v = RemQ;
        const std::int64_t twice = 2 * RemR;
        if (twice > PackedSize || (twice == PackedSize && (v & 1)))
            ++v;
        return static_cast<std::int16_t>(100 - v);
    }
    std::int64_t ArcPosition() const { return BlockEnd - InCount + static_cast<std::int64_t>(InPos) - 1; }
    void SkipBytes(std::int64_t n);
    std::uint32_t ReadArcBlock(int n);
    std::string ReadArcString(int n);

    // --- entry output
    void WriteOutByte(std::uint8_t b) {
        EntryCrc = UpdateCrc32(b, EntryCrc);
        EntryBuf[OutPos - 1] = b;
        ++BytesWritten;
        if (++OutPos > kBufSize)
            FlushEntryBuf();
    }
    void FlushEntryBuf();

    // --- bit reader: the next n bits (1..16), -1 once the entry's data has ended
    int ReadBits(int n) {
        std::int16_t& cur = Reader.CurByte;
        if (NeedFirstByte) {
            cur = static_cast<std::int16_t>(ReadDataByte());
            if (cur == -1)
                return -1;
            PendingBits = static_cast<std::uint8_t>(cur);
            BitsLeft = 8;
            NeedFirstByte = false;
        }
        int value = 0;
        int need = n;
        while (need > 0 && cur != -1) {
            const int k = need < BitsLeft ? need : BitsLeft;
            value |= (PendingBits & ((1 << k) - 1)) << (n - need);
            PendingBits = static_cast<std::uint8_t>(PendingBits >> k);
            BitsLeft -= k;
            need -= k;
            if (BitsLeft == 0) {
                cur = static_cast<std::int16_t>(ReadDataByte());
                if (cur == -1)
                    break;
                PendingBits = static_cast<std::uint8_t>(cur);
                BitsLeft = 8;
            }
        }
        return need == 0 ? value : -1;
    }

    // --- the walk
    void ExtractAll();
    void OpenArchive();
    bool ReadLocalHeader();
    bool Selected() const;
    void ExtractEntry(bool overwrite);
    bool SafeName(std::string& outPath) const;
    bool CreateOutputFile();
    void CloseOutput();
    void DecompressEntry();
    bool CheckIOResult(int err, bool creating);
    void HeaderDamaged();

    // --- decoders
    void UnshrinkEntry();
    void Unshrink();
    void PartialClearUnshrink();
    void UnreduceEntry();
    void Unreduce();
    void ExplodeEntry();
    void Explode();
    bool LoadTrees();
    int DecodeSymbol(const std::uint16_t* tree, int root, int leafLimit, bool& bad);
    bool BuildTree(std::uint16_t* tree, int root, int leafLimit, int symbols);
    void PutWindowByte(std::uint8_t b) {
        WriteOutByte(b);
        Window[WindowPos] = b;
        WindowPos = static_cast<std::uint16_t>((WindowPos + 1) & (WindowSize - 1));
    }

    TUnZip& Reader;
    int RunMode;
    bool Progress;

    std::string ArcName;
    std::string TargetFolder;
    std::vector<std::string> Patterns;

    fio::File ArcFile;
    std::unique_ptr<std::uint8_t[]> ArcBuf;
    std::int32_t InCount = 0;
    std::uint32_t InPos = 1;
    bool AtEnd = false;
    std::int64_t BlockEnd = 0; // file position after the last block read
    std::int64_t ArcSize = 0;

    fio::File OutFile;
    std::string OutPath;
    std::unique_ptr<std::uint8_t[]> EntryBuf;
    std::uint32_t OutPos = 1;
    std::uint32_t EntryCrc = 0;
    std::int64_t BytesWritten = 0;
    std::int64_t TotalWritten = 0;

    // current local header
    std::uint16_t VersionNeeded = 0, Flags = 0, Method = 0, FileTime = 0, FileDate = 0;
    std::uint32_t StoredCrc = 0;
    std::int32_t PackedSize = 0, UnpackedSize = 0;
    std::uint16_t NameLength = 0, ExtraLength = 0;
    std::string EntryName;
    std::string ExtraField;
    bool HeaderReported = false;

    std::int32_t Remaining = 0;
    std::int64_t RemQ = 0, RemR = 0;
    std::uint8_t PendingBits = 0;
    int BitsLeft = 0;
    bool NeedFirstByte = true;

    // unshrink tables
    std::unique_ptr<std::int16_t[]> Prefix;
    std::unique_ptr<std::uint8_t[]> LastByte;
    std::unique_ptr<std::uint16_t[]> Children;
    std::unique_ptr<std::uint16_t[]> FreeList;
    std::unique_ptr<std::uint16_t[]> Stack; // string bytes, and the list of a partial clear
    std::uint16_t NextCode = 257;

    // unreduce and explode
    std::unique_ptr<std::uint8_t[]> Window;
    std::uint16_t WindowSize = 4096;
    std::uint16_t WindowPos = 0;
    std::unique_ptr<std::uint8_t[]> FollowerCount; // 256
    std::unique_ptr<std::uint8_t[]> Followers;     // 256 x 32
    std::unique_ptr<std::uint16_t[]> LitTree;      // 512 nodes x 2 slots
    std::unique_ptr<std::uint16_t[]> LengthTree;   // 128 x 2
    std::unique_ptr<std::uint16_t[]> DistTree;     // 128 x 2
    int TreeCount = 2;
    int MinMatch = 2;

    EntryResult* Current = nullptr;
};

} // namespace qb
