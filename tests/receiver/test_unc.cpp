// unc, the cramfs extractor: the same tree as util-linux's fsck.cramfs --extract for images of
// both byte orders, on the host build and as the carried PowerPC binary under qemu; damaged
// images end with a message and status 1 and never put anything outside the folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <zlib.h>

#include <gtest/gtest.h>

#include "unc_fixture.h"

namespace fs = std::filesystem;

namespace rxtest {
namespace {

bool haveCramfsTools(std::string* why) {
    if (::geteuid() != 0) {
        *why = "needs root (device nodes, owners, chroot); run the suite as root";
        return false;
    }
    if (!exists("/sbin/mkfs.cramfs") || !exists("/sbin/fsck.cramfs")) {
        *why = "mkfs.cramfs or fsck.cramfs missing (util-linux)";
        return false;
    }
    return true;
}

enum class Where { Host, Ppc };

const char* whereName(Where w) {
    return w == Where::Host ? "host" : "ppc";
}
void PrintTo(Where w, std::ostream* os) {
    *os << whereName(w);
}

// A fresh folder to run in; on the PowerPC side it is the chroot.
struct RunFolder {
    explicit RunFolder(Where w) {
        if (w == Where::Ppc) stagePpc(tmp.path());
    }
    TempDir tmp;
    std::string dir() const { return tmp.path(); }
    UncRun unc(Where w, const std::string& image, const std::string& out = "out") const {
        return w == Where::Host ? runHostUnc(dir(), out, image) : runPpcUnc(dir(), out, image);
    }
};

// Names directly in a folder.
std::set<std::string> names(const std::string& dir) {
    std::set<std::string> n;
    for (const auto& e : fs::directory_iterator(dir))
        n.insert(e.path().filename().string());
    return n;
}

void skipUnlessAvailable(Where w) {
    std::string why;
    if (!haveCramfsTools(&why)) GTEST_SKIP() << why;
    if (w == Where::Ppc && !canChroot(&why)) GTEST_SKIP() << why;
}

// --- the comparison with fsck.cramfs ---

struct ImageKind {
    const char* name;
    std::vector<std::string> opts;
};
void PrintTo(const ImageKind& c, std::ostream* os) {
    *os << c.name;
}

const ImageKind kKinds[] = {
    {"big", {"-N", "big", "-z"}},
    {"little", {"-N", "little", "-z"}},
    {"big_superblock_at_512", {"-N", "big", "-p"}},
    {"little_superblock_at_512", {"-N", "little", "-p", "-z"}},
};

// The fixture tree, its images and fsck.cramfs's extraction of each, made once.
class Fixture {
  public:
    static Fixture& get() {
        static Fixture f;
        return f;
    }
    std::string image(const ImageKind& k) {
        if (!images_.count(k.name)) {
            if (tree_.empty()) {
                tree_ = dir_ / "tree";
                makeFixtureTree(tree_);
            }
            std::string path = dir_ / (std::string(k.name) + ".img");
            CramImage img = readCram(mkfsCramfs(tree_, path, k.opts));
            // fsck.cramfs refuses the holes flag that -z sets, though it reads holes: it gets a
            // copy without the flag.
            std::string forFsck = path;
            if (img.u32(img.base + 8) & 0x100) {
                img.setU32(img.base + 8, img.u32(img.base + 8) & ~0x100u);
                img.fixCrc();
                forFsck = path + ".noflag";
                writeFile(forFsck, img.bytes);
            }
            std::string ref = dir_ / (std::string(k.name) + ".ref");
            std::string log;
            if (runCommand({"/sbin/fsck.cramfs", "--extract=" + ref, forFsck}, &log) != 0) {
                ADD_FAILURE() << "fsck.cramfs: " << log;
                return "";
            }
            images_[k.name] = path;
            refs_[k.name] = scanTree(ref);
        }
        return images_[k.name];
    }
    const std::map<std::string, TreeNode>& reference(const ImageKind& k) {
        image(k);
        return refs_[k.name];
    }

  private:
    TempDir dir_;
    std::string tree_;
    std::map<std::string, std::string> images_;
    std::map<std::string, std::map<std::string, TreeNode>> refs_;
};

class UncMatchesFsck : public testing::TestWithParam<std::tuple<Where, ImageKind>> {};

TEST_P(UncMatchesFsck, SameTree) {
    Where w = std::get<0>(GetParam());
    const ImageKind& k = std::get<1>(GetParam());
    skipUnlessAvailable(w);
    Fixture& fx = Fixture::get();
    std::string image = fx.image(k);
    ASSERT_FALSE(image.empty());
    const auto& ref = fx.reference(k);
    // The fixture holds what it must: every kind of entry, the edge sizes, a hole.
    std::set<char> kinds;
    for (const auto& n : ref)
        kinds.insert(n.second.type);
    EXPECT_EQ(kinds, (std::set<char>{'d', 'f', 'l', 'c', 'b', 'p', 's'}));
    EXPECT_EQ(ref.at("random").size, 2u * 1024 * 1024);
    EXPECT_EQ(ref.at("bin/setuid").mode, 04755u);
    EXPECT_EQ(ref.at("etc/passwd").uid, 1234u);
    CramImage img = readCram(readFile(image));
    EXPECT_EQ(img.big, std::string(k.name).rfind("big", 0) == 0);
    EXPECT_EQ(img.base, std::string(k.name).find("512") != std::string::npos ? 512u : 0u);
    if (std::find(k.opts.begin(), k.opts.end(), "-z") != k.opts.end()) {
        const CramEntry& holes = img.entry("holes");
        EXPECT_EQ(img.u32(holes.offset + 4), img.u32(holes.offset)) << "mkfs.cramfs -z wrote no hole";
    }

    RunFolder run(w);
    fs::copy_file(image, run.dir() + "/img");
    UncRun r = run.unc(w, "img");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(diffTrees(ref, scanTree(run.dir() + "/out")), "");
}

INSTANTIATE_TEST_SUITE_P(Unc, UncMatchesFsck,
                         testing::Combine(testing::Values(Where::Host, Where::Ppc),
                                          testing::ValuesIn(kKinds)),
                         [](const testing::TestParamInfo<std::tuple<Where, ImageKind>>& i) {
                             return std::string(whereName(std::get<0>(i.param))) + "_" +
                                    std::get<1>(i.param).name;
                         });

// --- damaged images ---

// A small tree whose entries the cases below damage; "outside" is what a broken extraction
// might reach (a sibling of the output folder).
std::string buildSmallTree(const std::string& t) {
    std::string text;
    for (int i = 0; text.size() < 9000; ++i)
        text += "text line " + std::to_string(i) + "\n";
    fs::create_directories(t);
    fs::create_symlink("../outside", t + "/aa");
    writeFile(t + "/ab/payload", "must stay inside\n");
    writeFile(t + "/esc/payload2", "must stay inside\n");
    writeFile(t + "/file1", text);
    writeFile(t + "/keep", "kept\n");
    writeFile(t + "/nul", "x\n");
    writeFile(t + "/sl", "y\n");
    writeFile(t + "/sub/inner/deeper", "z\n");
    return text;
}

struct DamageCase {
    const char* name;
    std::function<void(CramImage&)> damage;
    const char* message; // a piece of the message
    bool refused;        // nothing is created
};
void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

// The zlib stream of 5000 zero bytes: more than one block may hold.
std::string tooLongBlock() {
    std::string zeros(5000, '\0');
    std::string out;
    std::vector<unsigned char> buf(256);
    uLongf n = buf.size();
    compress(buf.data(), &n, (const Bytef*)zeros.data(), zeros.size());
    return std::string((const char*)buf.data(), n);
}

const DamageCase kDamage[] = {
    {"truncated_in_superblock", [](CramImage& i) { i.bytes.resize(50); }, "no cramfs file system", true},
    {"truncated_in_entries", [](CramImage& i) { i.bytes.resize(i.base + 120); },
     "shorter than its file system", false},
    {"truncated_in_data", [](CramImage& i) { i.bytes.resize(i.bytes.size() / 2); },
     "shorter than its file system", false},
    {"truncated_at_the_end", [](CramImage& i) { i.bytes.resize(i.bytes.size() - 10); },
     "shorter than its file system", false},
    {"flipped_byte_in_a_block",
     [](CramImage& i) {
         const CramEntry& f = i.entry("file1");
         i.bytes[f.offset + 8 + 40] ^= 0x10;
         i.fixCrc();
     },
     "file1: damaged block", false},
    {"checksum_mismatch", [](CramImage& i) { i.bytes[i.base + 50] ^= 1; }, "checksum does not match", false},
    {"name_dotdot",
     [](CramImage& i) {
         i.rename(i.entry("esc"), "..");
         i.fixCrc();
     },
     "\"..\"", false},
    {"name_with_slash",
     [](CramImage& i) {
         i.rename(i.entry("sl"), "a/b");
         i.fixCrc();
     },
     "\"/\"", false},
    {"name_with_nul",
     [](CramImage& i) {
         i.rename(i.entry("nul"), std::string("n\0x", 3));
         i.fixCrc();
     },
     "NUL", false},
    {"empty_name",
     [](CramImage& i) {
         i.rename(i.entry("nul"), "");
         i.fixCrc();
     },
     "empty name", false},
    {"symlink_named_like_a_later_folder",
     [](CramImage& i) {
         i.rename(i.entry("ab"), "aa");
         i.fixCrc();
     },
     "out/aa: cannot create the folder", false},
    {"second_file_of_the_same_name",
     [](CramImage& i) {
         i.rename(i.entry("nul"), "keep");
         i.fixCrc();
     },
     "out/keep: cannot create the file", false},
    {"block_pointer_out_of_range",
     [](CramImage& i) {
         i.setU32(i.entry("file1").offset, 0x7FFFFF00);
         i.fixCrc();
     },
     "file1: block outside the file system", false},
    {"block_pointer_backwards",
     [](CramImage& i) {
         const CramEntry& f = i.entry("file1");
         i.setU32(f.offset + 4, i.u32(f.offset) - 10);
         i.fixCrc();
     },
     "file1: block pointer going backwards", false},
    {"block_inflating_past_4096_bytes",
     [](CramImage& i) {
         const CramEntry& f = i.entry("file1");
         std::string z = tooLongBlock();
         i.bytes.replace(f.offset + 12, z.size(), z);
         i.fixCrc();
     },
     "file1: damaged block: more data than the block holds", false},
    {"inode_offset_outside",
     [](CramImage& i) {
         i.setOffset(i.entry("sub"), 0x3FFFFFF * 4u);
         i.fixCrc();
     },
     "sub: folder entries outside the file system", false},
    {"folder_containing_itself",
     [](CramImage& i) {
         i.setOffset(i.entry("sub/inner"), i.entry("sub").offset);
         i.fixCrc();
     },
     "sub/inner: folder contains itself", false},
    {"unknown_flag_ext_block_pointers",
     [](CramImage& i) {
         i.setU32(i.base + 8, i.u32(i.base + 8) | 0x800);
         i.fixCrc();
     },
     "unsupported file system flag 0x800 (extended block pointers", true},
    {"unknown_flag_future",
     [](CramImage& i) {
         i.setU32(i.base + 8, i.u32(i.base + 8) | 0x10000);
         i.fixCrc();
     },
     "unsupported file system flag 0x10000", true},
};

class UncDamaged : public testing::TestWithParam<std::tuple<Where, bool, DamageCase>> {};

TEST_P(UncDamaged, MessageStatusOneAndNothingOutside) {
    Where w = std::get<0>(GetParam());
    bool big = std::get<1>(GetParam());
    const DamageCase& c = std::get<2>(GetParam());
    skipUnlessAvailable(w);
    TempDir work;
    std::string tree = work / "tree";
    buildSmallTree(tree);
    CramImage img = readCram(mkfsCramfs(tree, work / "small.img", {"-N", big ? "big" : "little"}));
    c.damage(img);

    RunFolder run(w);
    writeFile(run.dir() + "/img", img.bytes);
    fs::create_directories(run.dir() + "/outside");
    std::set<std::string> before = names(run.dir());
    UncRun r = run.unc(w, "img");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("unc: out/../"), std::string::npos) << r.err;
    EXPECT_TRUE(names(run.dir() + "/outside").empty()) << "something reached a sibling of the folder";
    std::set<std::string> after = names(run.dir());
    if (c.refused) {
        EXPECT_EQ(after, before);
    } else {
        before.insert("out");
        EXPECT_EQ(after, before);
        std::string keep = run.dir() + "/out/keep";
        if (std::string(c.name).rfind("truncated", 0) != 0) EXPECT_EQ(readFile(keep), "kept\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Unc, UncDamaged,
                         testing::Combine(testing::Values(Where::Host, Where::Ppc), testing::Bool(),
                                          testing::ValuesIn(kDamage)),
                         [](const testing::TestParamInfo<std::tuple<Where, bool, DamageCase>>& i) {
                             return std::string(whereName(std::get<0>(i.param))) + "_" +
                                    (std::get<1>(i.param) ? "big_" : "little_") + std::get<2>(i.param).name;
                         });

// A name printed in a message reaches a terminal and the program that reads it: control bytes
// and the ">" of "QB>" come out as \xNN, so no name passes for the prompt or splits the line.
class UncNames : public testing::TestWithParam<Where> {};

TEST_P(UncNames, PrintedNamesAreEscaped) {
    skipUnlessAvailable(GetParam());
    TempDir work;
    std::string tree = work / "tree";
    writeFile(tree + "/hostile_folder_name_long/sl", "y\n");
    writeFile(tree + "/keep", "kept\n");
    CramImage img = readCram(mkfsCramfs(tree, work / "names.img", {"-N", "big"}));
    img.rename(img.entry("hostile_folder_name_long/sl"), "a/b");
    img.rename(img.entry("hostile_folder_name_long"), std::string("x\x1b[2JQB>\r\n--- DONE!\x9b"));
    img.fixCrc();
    RunFolder run(GetParam());
    writeFile(run.dir() + "/img", img.bytes);
    UncRun r = run.unc(GetParam(), "img");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(
        r.err.find("unc: out/x\\x1B[2JQB\\x3E\\x0D\\x0A--- DONE!\\x9B: entry name holding \"/\" skipped\n"),
        std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("QB>"), std::string::npos) << r.err;
    for (char c : r.err)
        EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 32) << r.err;
    EXPECT_EQ(readFile(run.dir() + "/out/keep"), "kept\n");
}

INSTANTIATE_TEST_SUITE_P(Unc, UncNames, testing::Values(Where::Host, Where::Ppc),
                         [](const testing::TestParamInfo<Where>& i) {
                             return std::string(whereName(i.param));
                         });

// --- images that are sound in other ways ---

struct VariantCase {
    const char* name;
    std::function<void(CramImage&)> change;
};
void PrintTo(const VariantCase& c, std::ostream* os) {
    *os << c.name;
}

const VariantCase kVariants[] = {
    // Older images: no size, no checksum; the whole file is the file system.
    {"version_1_without_checksum", [](CramImage& i) { i.setU32(i.base + 8, i.u32(i.base + 8) & ~1u); }},
    // A flash image: the squashfs part follows the cramfs one.
    {"followed_by_other_data", [](CramImage& i) { i.bytes += pattern(70000, 5); }},
    {"compatible_flag_of_the_low_byte",
     [](CramImage& i) {
         i.setU32(i.base + 8, i.u32(i.base + 8) | 0x80);
         i.fixCrc();
     }},
};

class UncVariants : public testing::TestWithParam<std::tuple<Where, VariantCase>> {};

TEST_P(UncVariants, SameTreeAsTheImageItCameFrom) {
    Where w = std::get<0>(GetParam());
    const VariantCase& c = std::get<1>(GetParam());
    skipUnlessAvailable(w);
    TempDir work;
    std::string tree = work / "tree";
    buildSmallTree(tree);
    std::string image = mkfsCramfs(tree, work / "small.img", {"-N", "big"});
    std::string log;
    ASSERT_EQ(runCommand({"/sbin/fsck.cramfs", "--extract=" + work / "ref", work / "small.img"}, &log), 0)
        << log;
    CramImage img = readCram(image);
    c.change(img);
    RunFolder run(w);
    writeFile(run.dir() + "/img", img.bytes);
    UncRun r = run.unc(w, "img");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(diffTrees(scanTree(work / "ref"), scanTree(run.dir() + "/out")), "");
}

INSTANTIATE_TEST_SUITE_P(Unc, UncVariants,
                         testing::Combine(testing::Values(Where::Host, Where::Ppc),
                                          testing::ValuesIn(kVariants)),
                         [](const testing::TestParamInfo<std::tuple<Where, VariantCase>>& i) {
                             return std::string(whereName(std::get<0>(i.param))) + "_" +
                                    std::get<1>(i.param).name;
                         });

// --- the command line ---

class UncCommandLine : public testing::TestWithParam<Where> {};

TEST_P(UncCommandLine, UsageAndAFolderThatExists) {
    Where w = GetParam();
    skipUnlessAvailable(w);
    TempDir work;
    std::string tree = work / "tree";
    buildSmallTree(tree);
    std::string image = mkfsCramfs(tree, work / "small.img", {"-N", "big"});
    RunFolder run(w);
    writeFile(run.dir() + "/img", image);
    fs::create_directories(run.dir() + "/outside");
    auto call = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv;
        if (w == Where::Host) {
            argv = {uncHostPath()};
        } else {
            argv = {"chroot", run.dir(), "/unc"};
        }
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        int st = runCommand(argv, &out, {"QEMU_CPU=405"});
        return std::make_pair(st, out);
    };
    for (const auto& args :
         std::vector<std::vector<std::string>>{{}, {"-h"}, {"out"}, {"out", "img", "more"}}) {
        auto r = call(args);
        EXPECT_EQ(r.first, 1) << args.size();
        EXPECT_EQ(r.second.rfind("usage: unc DIR IMAGE", 0), 0u) << r.second;
    }
    // A link placed where the folder goes is not followed.
    fs::create_symlink("outside", run.dir() + "/out");
    UncRun r = run.unc(w, "img");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("must not exist"), std::string::npos) << r.err;
    EXPECT_TRUE(names(run.dir() + "/outside").empty());
    // A missing image creates nothing.
    fs::remove(run.dir() + "/out");
    r = run.unc(w, "missing.img");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot open the image"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(run.dir() + "/out"));
}

INSTANTIATE_TEST_SUITE_P(Unc, UncCommandLine, testing::Values(Where::Host, Where::Ppc),
                         [](const testing::TestParamInfo<Where>& i) {
                             return std::string(whereName(i.param));
                         });

// Started with standard output and error closed, its messages must not land in what it extracts.
TEST(UncDescriptors, ClosedStandardDescriptorsStayOutOfTheFiles) {
    skipUnlessAvailable(Where::Host);
    TempDir work;
    std::string tree = work / "tree";
    buildSmallTree(tree);
    CramImage img = readCram(mkfsCramfs(tree, work / "small.img", {"-N", "little"}));
    // A message while file1 is open: its second block is damaged.
    const CramEntry& f = img.entry("file1");
    img.bytes[img.u32(f.offset) + 20] ^= 0x10;
    img.fixCrc();
    RunFolder run(Where::Host);
    writeFile(run.dir() + "/img", img.bytes);
    auto p = spawn([&]() {
        if (::chdir(run.dir().c_str()) != 0) ::_exit(126);
        ::close(1);
        ::close(2);
        ::execl(uncHostPath().c_str(), "unc", "out", "img", (char*)nullptr);
        ::_exit(127);
    });
    EXPECT_EQ(p->wait(20000), 1);
    EXPECT_EQ(readFile(run.dir() + "/out/keep"), "kept\n");
    for (const auto& n : scanTree(run.dir() + "/out"))
        EXPECT_EQ(n.second.data.find("unc:"), std::string::npos) << n.first;
    EXPECT_EQ(readFile(run.dir() + "/img"), img.bytes);
}

// Its own memory stays small on a 6 MB image (the receivers have 32 MB). The first file's block
// pointers fill its window twice over.
TEST(UncMemory, Below128KilobytesForASixMegabyteImage) {
    skipUnlessAvailable(Where::Host);
    TempDir work;
    std::string tree = work / "tree";
    writeFile(tree + "/part0", pattern(4400 * 1000, 40));
    for (int i = 1; i < 6; ++i)
        writeFile(tree + "/part" + std::to_string(i), pattern(400 * 1000, 40 + (unsigned)i));
    std::string image = mkfsCramfs(tree, work / "six.img", {"-N", "big"});
    ASSERT_GT(image.size(), 6000000u);
    RunFolder run(Where::Host);
    writeFile(run.dir() + "/img", image);
    UncRun r = runHostUnc(run.dir(), "out", "img", {"QB_UNC_MEMSTAT=1"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m, std::regex(R"(memory high-water ([0-9]+) bytes)"))) << r.err;
    EXPECT_LT(std::stoul(m[1]), 128u * 1024);
    EXPECT_EQ(readFile(run.dir() + "/out/part0"), pattern(4400 * 1000, 40));
    EXPECT_EQ(readFile(run.dir() + "/out/part5"), pattern(400 * 1000, 45));
}

} // namespace
} // namespace rxtest
