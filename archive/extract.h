#pragma once

// The working state of one TUnZip call: archive input, entry output, bit reader and the
// decoders of methods 1 to 6. Internal to the archive component.

#include "archive/fileio.h"
#include "archive/ktZip.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#if defined(__GNUC__)
#define QB_HOT inline __attribute__((always_inline))
#else
#define QB_HOT inline
#endif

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
            if (AtEnd) return -1;
            FillInputBuffer();
        }
        if (AtEnd) return -1;
        return ArcBuf[InPos++ - 1];
    }
    std::int64_t ArcPosition() const { return BlockEnd - InCount + static_cast<std::int64_t>(InPos) - 1; }
    void SkipBytes(std::int64_t n);
    std::uint32_t ReadArcBlock(int n);
    std::string ReadArcString(int n);

    // --- entry output
    // The CRC register follows the bytes of the buffer in blocks (SettleCrc), not byte by byte:
    // it is read only at the end of the entry.
    void WriteOutByte(std::uint8_t b) {
        EntryBuf[OutPos - 1] = b;
        ++BytesWritten;
        if (++OutPos > kBufSize) FlushEntryBuf();
    }
    void FlushEntryBuf();
    // Thrown by FlushEntryBuf while a decoder runs, once its output passed the claimed size.
    struct EntryOverrun {};
    std::int64_t Claim() const { return UnpackedSize > 0 ? UnpackedSize : 0; }
    void SettleCrc() {
        EntryCrc = Crc32Block(EntryBuf.get() + CrcDone, OutPos - 1 - CrcDone, EntryCrc);
        CrcDone = OutPos - 1;
    }
    void CopyStored();

    // --- packed data of the current entry, read byte by byte with the progress event, and the
    // bit reader on top of it. A decoder keeps one as a local: its state stays in registers
    // across the progress calls, and goes back into the session (Store) when the decoder ends.
    class BitSource {
      public:
        explicit BitSource(ExtractSession& s)
            : S(s), Buf(s.ArcBuf.get()), Pos(s.InPos), Count(static_cast<std::uint32_t>(s.InCount)),
              Remaining(s.Remaining), Packed(s.PackedSize), Progress(s.Progress), Pending(s.PendingBits),
              BitsLeft(s.BitsLeft), NeedFirst(s.NeedFirstByte), Cur(s.Reader.CurByte) {
            if (Progress && Remaining > 0) Recompute();
        }
        ~BitSource() { Store(); }
        BitSource(const BitSource&) = delete;
        BitSource& operator=(const BitSource&) = delete;

        void Store() {
            S.InPos = Pos;
            S.Remaining = Remaining;
            S.PendingBits = static_cast<std::uint8_t>(Pending);
            S.BitsLeft = BitsLeft;
            S.NeedFirstByte = NeedFirst;
            S.Reader.CurByte = static_cast<std::int16_t>(Cur);
        }
        std::int32_t Left() const { return Remaining; }
        // The data has run out: a read could not be served. Output made after that point is
        // padding, which ends once it passes MaxPadding (the entry is then damaged).
        bool PaddingDone() {
            if (!Short) return false;
            if (S.BytesWritten - ShortAt < TUnZip::MaxPadding) return false;
            S.PaddingCut();
            return true;
        }

        // The next packed byte, -1 when the entry's data (or the archive) has ended. The event
        // reports 100 - round(Remaining / PackedSize * 100), halves to the even neighbour,
        // taken before Remaining goes down.
        QB_HOT int ReadDataByte() {
            if (Remaining <= 0) return -1;
            const int c = Pos <= Count ? Buf[Pos++ - 1] : Refill();
            if (Progress) {
                if (Remaining == NextChange) Recompute();
                S.RaiseProgress(Value);
            }
            --Remaining;
            return c;
        }

        // The next n bits (1..16), lowest first, or -1 once the data has ended. The next byte is
        // fetched as soon as the current one is used up, never beyond the entry's data.
        QB_HOT int ReadBits(int n) {
            if (NeedFirst) {
                Cur = ReadDataByte();
                if (Cur == -1) return RanShort();
                Pending = static_cast<std::uint32_t>(Cur);
                BitsLeft = 8;
                NeedFirst = false;
            }
            if (Cur == -1) return RanShort();
            if (n < BitsLeft) {
                const int v = static_cast<int>(Pending & ((1u << n) - 1));
                Pending >>= n;
                BitsLeft -= n;
                return v;
            }
            std::uint32_t v = Pending;
            int got = BitsLeft;
            for (;;) {
                const int c = ReadDataByte();
                Cur = c;
                if (c < 0) return got >= n ? static_cast<int>(v & ((1u << n) - 1)) : RanShort();
                if (got == n) {
                    Pending = static_cast<std::uint32_t>(c);
                    BitsLeft = 8;
                    return static_cast<int>(v);
                }
                v |= static_cast<std::uint32_t>(c) << got;
                got += 8;
                if (got > n) {
                    BitsLeft = got - n;
                    Pending = static_cast<std::uint32_t>(c) >> (8 - BitsLeft);
                    return static_cast<int>(v & ((1u << n) - 1));
                }
            }
        }

        // Whole bytes straight from the input buffer (stored entries): at most n, at least one
        // unless the archive has ended; every byte fires its event.
        std::uint32_t TakeRun(std::uint32_t n, const std::uint8_t*& from) {
            if (Pos > Count) {
                S.InPos = Pos;
                if (S.AtEnd) return 0;
                S.FillInputBuffer();
                Buf = S.ArcBuf.get();
                Pos = S.InPos;
                Count = static_cast<std::uint32_t>(S.InCount);
                if (S.AtEnd) return 0;
            }
            if (n > Count - Pos + 1) n = Count - Pos + 1;
            if (n > static_cast<std::uint32_t>(Remaining)) n = static_cast<std::uint32_t>(Remaining);
            from = Buf + (Pos - 1);
            if (Progress && S.ChangesOnly) {
                // the bytes up to the next change have the value of the first
                for (std::uint32_t left = n; left > 0;) {
                    if (Remaining == NextChange) Recompute();
                    S.RaiseProgress(Value);
                    std::uint32_t same = left;
                    if (NextChange >= 0 && Remaining - NextChange < static_cast<std::int32_t>(same))
                        same = static_cast<std::uint32_t>(Remaining - NextChange);
                    Remaining -= static_cast<std::int32_t>(same);
                    left -= same;
                }
            } else if (Progress) {
                for (std::uint32_t i = 0; i < n; ++i) {
                    if (Remaining == NextChange) Recompute();
                    S.RaiseProgress(Value);
                    --Remaining;
                }
            } else {
                Remaining -= static_cast<std::int32_t>(n);
            }
            Pos += n;
            return n;
        }

      private:
        int RanShort() {
            if (!Short) {
                Short = true;
                ShortAt = S.BytesWritten;
            }
            return -1;
        }
        int Refill() {
            S.InPos = Pos;
            const int c = S.ReadArcByte();
            Buf = S.ArcBuf.get();
            Pos = S.InPos;
            Count = static_cast<std::uint32_t>(S.InCount);
            return c;
        }
        // The value for the current Remaining, and the Remaining below which it changes.
        void Recompute() {
            const std::int64_t r = Remaining, p = Packed;
            std::int64_t q = (100 * r) / p;
            const std::int64_t twice = 2 * ((100 * r) % p);
            if (twice > p || (twice == p && (q & 1))) ++q;
            Value = static_cast<std::int16_t>(100 - q);
            if (q == 0) {
                NextChange = -1;
                return;
            }
            // smallest r' that still rounds to q
            const std::int64_t num = (2 * q - 1) * p;
            std::int64_t lo = num / 200 + 1;
            if (num % 200 == 0 && (q & 1) == 0) lo = num / 200;
            NextChange = static_cast<std::int32_t>(lo - 1);
        }

        ExtractSession& S;
        const std::uint8_t* Buf;
        std::uint32_t Pos, Count;
        std::int32_t Remaining;
        std::int32_t Packed;
        bool Progress;
        std::int16_t Value = 0;
        std::int32_t NextChange = -1;
        std::uint32_t Pending;
        int BitsLeft;
        bool NeedFirst;
        int Cur;
        bool Short = false;
        std::int64_t ShortAt = 0;
    };
    void PaddingCut();

    // --- the walk
    void ExtractAll();
    void OpenArchive();
    void ReadCentralDirectory();
    bool CentralAgrees(std::size_t index) const;
    bool ReadLocalHeader();
    bool Selected() const;
    void ExtractEntry(bool overwrite);
    bool SafeName(std::string& outPath) const;
    bool CreateOutputFile();
    void CloseOutput();
    void DecompressEntry();
    void DecodeByMethod();
    void EntryOverran();
    bool CheckIOResult(int err, bool creating);
    // Extract mode: into files, or into the reader's sink.
    bool ToDisk() const { return RunMode == ModeExtract && !ToSink; }
    void HeaderDamaged();

    // --- decoders
    void UnshrinkEntry();
    void Unshrink();
    void PartialClearUnshrink();
    void UnreduceEntry();
    void Unreduce(BitSource& in);
    void ExplodeEntry();
    void Explode(BitSource& in);
    bool LoadTrees(BitSource& in);
    int DecodeSymbol(BitSource& in, const std::uint16_t* tree, int root, int leafLimit, bool& bad);
    bool BuildTree(BitSource& in, std::uint16_t* tree, int root, int leafLimit, int symbols);
    void PutWindowByte(std::uint8_t b) {
        WriteOutByte(b);
        Window[WindowPos] = b;
        WindowPos = static_cast<std::uint16_t>((WindowPos + 1) & (WindowSize - 1));
    }

    TUnZip& Reader;
    int RunMode;
    bool Progress;
    bool ChangesOnly;
    int LastRaised = -1;
    bool ToSink = false;

    // The progress event for one byte (or, with ChangesOnly, for the first byte of a new value).
    QB_HOT void RaiseProgress(std::int16_t value) {
        if (ChangesOnly) {
            if (value == LastRaised) return;
            LastRaised = value;
        }
        Reader.OnProgress(&Reader, value);
    }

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
    std::uint32_t CrcDone = 0; // bytes of EntryBuf already in EntryCrc
    std::uint32_t EntryCrc = 0;
    std::int64_t BytesWritten = 0;
    bool Decoding = false; // a decoder runs: an overrun ends it
    bool Overran = false;

    // The central directory's records, in their order; compared with the local headers met.
    struct CentralRecord {
        std::string Name;
        std::uint16_t Method = 0;
        std::uint32_t Crc = 0;
        std::uint32_t Packed = 0, Unpacked = 0;
    };
    std::vector<CentralRecord> Central;
    bool CentralFound = false;

    // current local header
    std::uint16_t VersionNeeded = 0, Flags = 0, Method = 0, FileTime = 0, FileDate = 0;
    std::uint32_t StoredCrc = 0;
    std::int32_t PackedSize = 0, UnpackedSize = 0;
    std::uint16_t NameLength = 0, ExtraLength = 0;
    std::string EntryName;
    std::string ExtraField;
    bool HeaderReported = false;

    std::int32_t Remaining = 0;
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
