// The device layer: MTD request numbers and layouts, and the emulation of partitions and the
// front-processor device on regular files.
#include <gtest/gtest.h>
#include <mtd/mtd-abi.h>
#include <sys/ioctl.h>

#include <climits>
#include <cstddef>

#include "hal/mtd.h"
#include "rx_support.h"
#include "sys/fmt.h"
#include "sys/sys.h"

namespace rxtest {
namespace {

// The number packs direction, argument size, the letter M (0x4D) and a request index. 0x40204D01
// is a read of 0x20 = 32 bytes with index 1, and 0x80084D02 is a write of 8 bytes with index 2.
// PowerPC has its own direction bits, so these values cannot be taken from the host's headers.
TEST(MtdRequests, PowerPcEncoding) {
    EXPECT_EQ(qbhal::kMemGetInfoPowerPc, 0x40204D01u);
    EXPECT_EQ(qbhal::kMemErasePowerPc, 0x80084D02u);
}

TEST(MtdRequests, HostBuildUsesTheHostNumbers) {
    EXPECT_EQ(qbhal::kMemGetInfo, (uint32_t)MEMGETINFO);
    EXPECT_EQ(qbhal::kMemErase, (uint32_t)MEMERASE);
#if !defined(__powerpc__)
    // Left out on PowerPC, where the host numbers and the PowerPC numbers are the same.
    EXPECT_NE(qbhal::kMemGetInfo, qbhal::kMemGetInfoPowerPc);
    EXPECT_NE(qbhal::kMemErase, qbhal::kMemErasePowerPc);
#endif
}

// The kernel reads and fills these structures by offset, so a moved field would give wrong sizes
// without an error. The named fields of the info structure end at byte 24, and the total of 32 is
// also the size packed into the request number.
TEST(MtdRequests, StructLayouts) {
    EXPECT_EQ(sizeof(qbhal::MtdInfoUser), 32u);
    EXPECT_EQ(sizeof(qbhal::MtdInfoUser), sizeof(mtd_info_user));
    EXPECT_EQ(offsetof(qbhal::MtdInfoUser, type), 0u);
    EXPECT_EQ(offsetof(qbhal::MtdInfoUser, flags), 4u);
    EXPECT_EQ(offsetof(qbhal::MtdInfoUser, size), 8u);
    EXPECT_EQ(offsetof(qbhal::MtdInfoUser, erasesize), 12u);
    EXPECT_EQ(offsetof(qbhal::MtdInfoUser, writesize), 16u);
    EXPECT_EQ(offsetof(qbhal::MtdInfoUser, oobsize), 20u);
    EXPECT_EQ(offsetof(mtd_info_user, size), offsetof(qbhal::MtdInfoUser, size));
    EXPECT_EQ(offsetof(mtd_info_user, erasesize), offsetof(qbhal::MtdInfoUser, erasesize));
    EXPECT_EQ(sizeof(qbhal::EraseInfoUser), sizeof(erase_info_user));
    EXPECT_EQ(offsetof(qbhal::EraseInfoUser, start), 0u);
    EXPECT_EQ(offsetof(qbhal::EraseInfoUser, length), 4u);
}

// Builds a small flash for each test: node 0 has three blocks, node 1 has two, and node 3 is an
// empty file that spans both. The tests share one device object, so a test closes it before
// opening another node.
class Emulation : public testing::Test {
  protected:
    static constexpr uint32_t E = 4096;
    void SetUp() override {
        writeFile(dir / "0", pattern(3 * E, 1));
        writeFile(dir / "1", pattern(2 * E, 2));
        writeFile(dir / "3", "");
        writeFile(dir / "0.info", "erasesize=4096\n");
        // Written in hexadecimal on purpose: 0x1000 is the same 4096 as in the other info files,
        // so both notations get read.
        writeFile(dir / "1.info", "erasesize=0x1000\n");
        // The order of the spans sets the addresses: bytes 0 to 12287 of node 3 lie in node 0, and
        // byte 12288 is the first of node 1.
        writeFile(dir / "3.info", "erasesize=4096\nspans=0,1\n");
    }
    // Runs after a failed ASSERT too, so the device does not stay open.
    void TearDown() override { qbhal::close(dev); }
    long openNode(const std::string& n) { return qbhal::open(dev, (dir / n).c_str(), qbsys::kRdWr); }
    // Start and length are in bytes, not in blocks.
    long erase(uint32_t start, uint32_t length) {
        qbhal::EraseInfoUser e{start, length};
        return qbhal::memErase(dev, &e);
    }
    TempDir dir;
    qbhal::Device dev;
};

TEST_F(Emulation, RegularFileIsEmulatedCharacterDeviceIsNot) {
    ASSERT_GE(openNode("0"), 0);
    EXPECT_TRUE(dev.emulated);
    qbhal::close(dev);
    // A character device gets the real request, which /dev/null refuses.
    ASSERT_GE(qbhal::open(dev, "/dev/null", qbsys::kRdWr), 0);
    EXPECT_FALSE(dev.emulated);
    qbhal::MtdInfoUser info;
    EXPECT_LT(qbhal::memGetInfo(dev, &info), 0);
}

TEST_F(Emulation, InfoGivesFileSizeOrSpannedSize) {
    qbhal::MtdInfoUser info;
    ASSERT_GE(openNode("1"), 0);
    ASSERT_EQ(qbhal::memGetInfo(dev, &info), 0);
    EXPECT_EQ(info.size, 2 * E);
    EXPECT_EQ(info.erasesize, E);
    qbhal::close(dev);
    ASSERT_GE(openNode("3"), 0);
    ASSERT_EQ(qbhal::memGetInfo(dev, &info), 0);
    // 3 + 2 blocks make 20480 bytes, although the file of node 3 itself is empty.
    EXPECT_EQ(info.size, 5 * E);
    EXPECT_EQ(info.erasesize, E);
}

TEST_F(Emulation, InfoFailsWithoutUsableInfoFile) {
    qbhal::MtdInfoUser info;
    // An empty file, a block size of zero and a missing erasesize key. Opening still succeeds in
    // each case, and the failure shows only when the info is requested.
    for (const char* content : {"", "erasesize=0\n", "size=4096\n"}) {
        writeFile(dir / "0.info", content);
        ASSERT_GE(openNode("0"), 0);
        EXPECT_LT(qbhal::memGetInfo(dev, &info), 0) << content;
        qbhal::close(dev);
    }
    ::unlink((dir / "0.info").c_str());
    ASSERT_GE(openNode("0"), 0);
    EXPECT_LT(qbhal::memGetInfo(dev, &info), 0);
}

TEST_F(Emulation, EraseFillsOneBlockWithFF) {
    ASSERT_GE(openNode("0"), 0);
    ASSERT_EQ(erase(E, E), 0);
    std::string old = pattern(3 * E, 1);
    EXPECT_EQ(readFile(dir / "0"), old.substr(0, E) + bytesOf(E, 0xFF) + old.substr(2 * E));
}

TEST_F(Emulation, SpanningEraseReachesAcrossPartitions) {
    ASSERT_GE(openNode("3"), 0);
    ASSERT_EQ(erase(2 * E, E), 0); // last block of 0
    ASSERT_EQ(erase(3 * E, E), 0); // first block of 1
    std::string old0 = pattern(3 * E, 1), old1 = pattern(2 * E, 2);
    EXPECT_EQ(readFile(dir / "0"), old0.substr(0, 2 * E) + bytesOf(E, 0xFF));
    EXPECT_EQ(readFile(dir / "1"), bytesOf(E, 0xFF) + old1.substr(E));
    // The erase goes to the spanned files, and nothing is stored in node 3 itself.
    EXPECT_EQ(readFile(dir / "3"), "");
}

TEST_F(Emulation, EraseRefusesBadRanges) {
    ASSERT_GE(openNode("0"), 0);
    EXPECT_LT(erase(100, E), 0);   // not on a block boundary
    EXPECT_LT(erase(3 * E, E), 0); // past the end
    EXPECT_LT(erase(0, 0), 0);
    // A refused request must leave the data as it was, not erase a part of it.
    EXPECT_EQ(readFile(dir / "0"), pattern(3 * E, 1));
}

TEST_F(Emulation, LastPartialBlockIsErasedWhole) {
    writeFile(dir / "0", pattern(2 * E + 100, 1));
    ASSERT_GE(openNode("0"), 0);
    // The request covers bytes 8192 to 12287, but the file ends at 8292. It is accepted, fills the
    // last 100 bytes and does not lengthen the file.
    ASSERT_EQ(erase(2 * E, E), 0);
    EXPECT_EQ(readFile(dir / "0"), pattern(2 * E, 1) + bytesOf(100, 0xFF));
}

TEST_F(Emulation, ListedBlockFailsToEraseAndKeepsItsData) {
    // The list holds block numbers of the opened node, in no particular order. Block 4 of node 3
    // is block 1 of node 1, and block 2 between the listed ones still erases.
    writeFile(dir / "3.fail-erase", "4\n1\n");
    ASSERT_GE(openNode("3"), 0);
    EXPECT_LT(erase(E, E), 0);
    EXPECT_EQ(erase(2 * E, E), 0);
    EXPECT_LT(erase(4 * E, E), 0);
    std::string old0 = pattern(3 * E, 1);
    EXPECT_EQ(readFile(dir / "0"), old0.substr(0, 2 * E) + bytesOf(E, 0xFF));
    EXPECT_EQ(readFile(dir / "1"), pattern(2 * E, 2));
}

TEST_F(Emulation, WriteClearsBitsOnly) {
    ASSERT_GE(openNode("0"), 0);
    ASSERT_EQ(erase(0, E), 0);
    // Ten bytes more than the erased block. In the first block 0xFF AND data gives the data, while
    // the ten bytes beyond it mix with the old content.
    std::string data = pattern(E + 10, 9);
    ASSERT_EQ(qbhal::write(dev, data.data(), data.size()), (long)data.size());
    std::string old = pattern(3 * E, 1);
    std::string got = readFile(dir / "0");
    EXPECT_EQ(got.substr(0, E), data.substr(0, E));
    for (size_t i = E; i < E + 10; ++i)
        EXPECT_EQ((unsigned char)got[i], (unsigned char)(old[i] & data[i])) << i;
    EXPECT_EQ(got.substr(E + 10), old.substr(E + 10));
    // The position moved on.
    ASSERT_EQ(qbhal::write(dev, "\0", 1), 1);
    EXPECT_EQ(readFile(dir / "0")[E + 10], '\0');
}

TEST_F(Emulation, ShortWriteStopsAtTheGivenOffset) {
    // The limit counts from the start of the partition, not per call: the first write passes with
    // 4096 bytes, the second stops after 904, and the third writes nothing. The leading space
    // checks that the number is still read.
    writeFile(dir / "0.short-write", " 5000\n");
    ASSERT_GE(openNode("0"), 0);
    std::string data = bytesOf(E, 0);
    EXPECT_EQ(qbhal::write(dev, data.data(), data.size()), (long)E);
    EXPECT_EQ(qbhal::write(dev, data.data(), data.size()), 5000 - (long)E);
    EXPECT_LE(qbhal::write(dev, data.data(), data.size()), 0);
    std::string got = readFile(dir / "0");
    EXPECT_EQ(got.substr(0, 5000), bytesOf(5000, 0));
    EXPECT_EQ(got.substr(5000), pattern(3 * E, 1).substr(5000));
}

TEST_F(Emulation, WriteStopsAtTheEndOfThePartition) {
    ASSERT_GE(openNode("1"), 0);
    std::string data = bytesOf(3 * E, 0);
    // Three blocks into a partition of two: the call reports the 8192 bytes that fit, and the next
    // one fails. The file must not grow as an ordinary file would.
    EXPECT_EQ(qbhal::write(dev, data.data(), data.size()), 2 * (long)E);
    EXPECT_LT(qbhal::write(dev, data.data(), 1), 0);
    EXPECT_EQ(readFile(dir / "1").size(), 2u * E);
}

TEST(FrontProcessor, EachEmulatedRequestAppendsOneLine) {
    TempDir dir;
    writeFile(dir / "fp0", "");
    qbhal::Device fp;
    ASSERT_GE(qbhal::open(fp, (dir / "fp0").c_str(), qbsys::kRdWr), 0);
    EXPECT_EQ(qbhal::fpReboot(fp), 0);
    EXPECT_EQ(qbhal::fpReboot(fp), 0);
    qbhal::close(fp);
    // Requests are logged in a file beside the device, one line each, and the device file stays
    // empty.
    EXPECT_EQ(readFile(dir / "fp0.reboots"), "reboot\nreboot\n");
    EXPECT_EQ(readFile(dir / "fp0"), "");
}

TEST(Formatter, DecimalInAField) {
    struct Case {
        long value;
        int width;
        const char* text;
    };
    // The width is a minimum: 1000 in a field of 3 keeps its four digits. LONG_MIN has no positive
    // counterpart, so code that simply negates the value would overflow. Its expected text is
    // computed, because it depends on the size of long.
    const Case cases[] = {{0, 3, "  0"},     {7, 3, "  7"},  {50, 3, " 50"},        {100, 3, "100"},
                          {1000, 3, "1000"}, {-5, 3, " -5"}, {123456, 0, "123456"}, {LONG_MIN, 0, nullptr}};
    for (const Case& c : cases) {
        qbsys::Text t;
        t.addDec(c.value, c.width);
        std::string want = c.text ? c.text : std::to_string(c.value);
        EXPECT_EQ(std::string(t.str()), want);
        EXPECT_EQ(t.size(), want.size());
    }
}

TEST(Formatter, TextIsCutNotOverrun) {
    qbsys::Text t;
    std::string long300(300, 'x');
    // The first call already fills the 255 characters, so the second adds nothing.
    t.add(long300.c_str()).add("tail");
    EXPECT_EQ(t.size(), 255u);
    EXPECT_EQ(std::string(t.str()), std::string(255, 'x'));
}

TEST(Formatter, ParseUnsigned) {
    uint32_t v = 0;
    const char* end = nullptr;
    EXPECT_TRUE(qbsys::parseUnsigned("131072\n", &v, &end));
    EXPECT_EQ(v, 131072u);
    // The end pointer stops at the first character after the digits, and a null pointer is
    // accepted where the caller does not need it.
    EXPECT_EQ(*end, '\n');
    EXPECT_TRUE(qbsys::parseUnsigned("0x20000", &v, nullptr));
    EXPECT_EQ(v, 0x20000u);
    EXPECT_TRUE(qbsys::parseUnsigned("4294967295", &v, nullptr));
    EXPECT_EQ(v, 4294967295u);
    // One above the largest 32-bit value must be refused, not wrapped round to 0.
    EXPECT_FALSE(qbsys::parseUnsigned("4294967296", &v, nullptr));
    EXPECT_FALSE(qbsys::parseUnsigned("0x100000000", &v, nullptr));
    EXPECT_FALSE(qbsys::parseUnsigned("x1", &v, nullptr));
    // The prefix alone is no number: at least one hexadecimal digit has to follow.
    EXPECT_FALSE(qbsys::parseUnsigned("0x", &v, nullptr));
}

} // namespace
} // namespace rxtest
