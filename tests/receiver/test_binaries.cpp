// The carried PowerPC binaries: static, no interpreter, no dynamic section, no floating-point
// instruction, and only the system calls that old receiver kernels have.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "rx_support.h"
#include "tool_cases.h"
#include "unc_fixture.h"

namespace rxtest {
namespace {

// Each name becomes one run of the Binary checks and is also that run's test name suffix, so a new
// entry must hold only letters, digits or underscores. The system call suites name their tools
// themselves and do not read this list.
const char* const kTools[] = {"rs", "sv", "ew", "rb", "unc"};

std::string toolPath(const std::string& t) {
    return ppcToolsDir() + "/" + t;
}

// A non-zero exit status is recorded with EXPECT, so the output still comes back and the caller's
// own checks run on it too.
std::string run(const std::vector<std::string>& argv) {
    std::string out;
    int st = runCommand(argv, &out);
    EXPECT_EQ(st, 0) << argv[0] << ": " << out;
    return out;
}

class Binary : public testing::TestWithParam<const char*> {
  protected:
    // A skip in SetUp keeps the test body from running, so a tool that was not built shows as
    // skipped, not as a readelf failure.
    void SetUp() override {
        if (!exists(toolPath(GetParam()))) GTEST_SKIP() << "not built: " << toolPath(GetParam());
    }
};

TEST_P(Binary, StaticBigEndianPowerPcExecutable) {
    std::string header = run({"powerpc-linux-gnu-readelf", "-h", toolPath(GetParam())});
    EXPECT_NE(header.find("ELF32"), std::string::npos) << header;
    EXPECT_NE(header.find("big endian"), std::string::npos) << header;
    EXPECT_NE(header.find("PowerPC"), std::string::npos) << header;
    EXPECT_NE(header.find("EXEC (Executable file)"), std::string::npos) << header;
    std::string segments = run({"powerpc-linux-gnu-readelf", "-lW", toolPath(GetParam())});
    EXPECT_EQ(segments.find("INTERP"), std::string::npos) << segments;
    EXPECT_EQ(segments.find("DYNAMIC"), std::string::npos) << segments;
    std::string dynamic = run({"powerpc-linux-gnu-readelf", "-d", toolPath(GetParam())});
    // Looks for readelf's own sentence instead of the absence of a word, so empty output cannot
    // pass.
    EXPECT_NE(dynamic.find("There is no dynamic section in this file."), std::string::npos) << dynamic;
}

TEST_P(Binary, NoFloatingPointInstruction) {
    // Without the raw bytes the mnemonic comes straight after the address and colon, which is
    // where both patterns below expect it.
    std::string dis = run({"powerpc-linux-gnu-objdump", "-d", "--no-show-raw-insn", toolPath(GetParam())});
    // Arithmetic (f...), loads and stores (lf..., stf...), status register moves.
    std::regex fp(R"(^\s*[0-9a-f]+:\s+(f[a-z.]*|lf[a-z]*|stf[a-z]*|mffs\.?|mtfs[a-z0-9.]*)\s)");
    std::istringstream in(dis);
    std::string line;
    // Counted only so that a disassembly with no instruction lines cannot pass the loop without a
    // single real check.
    int instructions = 0;
    while (std::getline(in, line)) {
        if (std::regex_search(line, std::regex(R"(^\s*[0-9a-f]+:\s)"))) ++instructions;
        EXPECT_FALSE(std::regex_search(line, fp)) << line;
    }
    EXPECT_GT(instructions, 50) << dis.substr(0, 2000);
}

INSTANTIATE_TEST_SUITE_P(Tools, Binary, testing::ValuesIn(kTools),
                         [](const testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

// Every system call traced by qemu in a run; a name per call.
std::vector<std::string> tracedCalls(const std::string& trace) {
    std::vector<std::string> calls;
    // A trace line starts with the process number: "1234 open(..." gives "open".
    std::regex call(R"(^[0-9]+ ([A-Za-z_0-9]+)\()");
    std::regex unknown(R"(Unknown syscall|Unsupported syscall)");
    for (const std::string& line : splitLines(trace)) {
        std::smatch m;
        if (std::regex_search(line, m, call)) calls.push_back(m[1]);
        // The whole line stands in for the name. No allowed name equals it, so a call that qemu
        // does not know fails the caller's check and shows up in the message.
        if (std::regex_search(line, unknown)) calls.push_back(line);
    }
    return calls;
}

// Names as qemu prints them. Both system call tests use this one set, so a name added for one tool
// is allowed for all of them.
const std::set<std::string> kAllowed = {"exit", "fork", "read", "write", "open", "close", "waitpid", "execve",
                                        "lseek", "getpid", "kill", "brk", "ioctl", "getppid", "mmap",
                                        "munmap", "getpriority", "setpriority", "fstat", "wait4", "_llseek",
                                        "nanosleep", "rt_sigaction", "rt_sigprocmask", "vfork", "fstat64",
                                        // unc, to create its tree
                                        "mkdir", "chmod", "lchown", "mknod", "symlink", "fchdir", "geteuid"};

struct TraceCase {
    const char* name;
    const char* tool;
    // May be null; otherwise it changes the default set-up just before the root is built.
    std::function<void(FlashSetup&)> setup;
    bool goc; // create /tmp/goc after the first phase
};

class SystemCalls : public testing::TestWithParam<TraceCase> {};

TEST_P(SystemCalls, OnlyAllowedCalls) {
    std::string why;
    if (!ppcRunner().available(&why)) GTEST_SKIP() << why;
    const TraceCase& c = GetParam();
    FlashSetup s;
    s.size0 = 2 * 16384;
    s.size1 = 2 * 16384;
    s.files["/tmp/img"] = pattern(16384, 1);
    s.files["/tmp/jimg"] = pattern(16384, 2);
    s.files["/tmp/cimg"] = pattern(16384, 3);
    // Runs after the three image files are added, so a case can take one away again, as
    // EwMissingImage does.
    if (c.setup) c.setup(s);
    TempDir dir;
    ppcRunner().build(dir.path(), s);
    // The trace arrives on standard error, which the default options keep apart from the progress
    // lines.
    auto p = ppcRunner().start(dir.path(), c.tool, SpawnOpts{}, {"QEMU_STRACE=1"});
    // rs and sv print different END lines before they wait. Writing the file earlier could let the
    // tool pass without pausing, and the calls of the pause would be missing from the trace.
    if (c.goc) {
        // The wait runs at least one pause before the flag file comes.
        ASSERT_TRUE(p->readUntil(std::string(c.tool) == "rs" ? "RsjW END" : "Svj END", 20000));
        ::usleep(400 * 1000);
        writeFile(dir / "tmp/goc", "");
    }
    // Cases that fail on purpose may exit non-zero, so any status will do; only the -1 of a
    // timeout is refused.
    EXPECT_GE(p->wait(30000), 0);
    std::vector<std::string> calls = tracedCalls(p->err());
    EXPECT_FALSE(calls.empty()) << p->err();
    std::set<std::string> seen(calls.begin(), calls.end());
    for (const std::string& name : seen)
        EXPECT_TRUE(kAllowed.count(name)) << "not allowed: " << name;
    // Chosen by case name: renaming either case would silently drop these checks.
    if (std::string(c.name) == "EwFull" || std::string(c.name) == "RsFull") {
        // rb runs directly, not through a shell.
        EXPECT_NE(p->err().find("execve(\"/tmp/rb\""), std::string::npos) << p->err();
        EXPECT_EQ(p->err().find("/bin/sh"), std::string::npos);
        EXPECT_TRUE(seen.count("ioctl") == 0) << "emulated devices need no ioctl";
        EXPECT_EQ(rebootCount(dir.path()), 1);
    }
}

// The failure cases bring the calls of the error paths into the trace. A case with false in the
// last field gets no flag file and must end without one.
const TraceCase kTraceCases[] = {
    {"EwFull", "ew", nullptr, false},
    {"EwMissingImage", "ew", [](FlashSetup& s) { s.files.erase("/tmp/img"); }, false},
    {"EwShortWrite", "ew", [](FlashSetup& s) { s.files["/dev/mtd/0.short-write"] = "100"; }, false},
    {"RsFull", "rs", nullptr, true},
    {"RsEraseFailure", "rs", [](FlashSetup& s) { s.files["/dev/mtd/1.fail-erase"] = "0"; }, true},
    {"SvFull", "sv", nullptr, true},
    {"SvMissingDevice", "sv", [](FlashSetup& s) { s.mtd1 = false; }, false},
    {"RbFull", "rb", nullptr, false},
    {"RbMissingDevice", "rb", [](FlashSetup& s) { s.fp0 = false; }, false},
};

INSTANTIATE_TEST_SUITE_P(Tools, SystemCalls, testing::ValuesIn(kTraceCases),
                         [](const testing::TestParamInfo<TraceCase>& i) {
                             return std::string(i.param.name);
                         });

// unc on an image with every kind of entry: only allowed calls, and open's flags are PowerPC's
// (qemu names them by the guest's values; x86's O_NOFOLLOW and O_DIRECTORY would read as
// O_DIRECT and O_LARGEFILE there).
TEST(UncSystemCalls, OnlyAllowedCallsAndPowerPcOpenFlags) {
    std::string why;
    if (!ppcRunner().available(&why)) GTEST_SKIP() << why;
    if (!exists("/sbin/mkfs.cramfs")) GTEST_SKIP() << "mkfs.cramfs missing (util-linux)";
    TempDir work;
    makeFixtureTree(work / "tree");
    std::string image = mkfsCramfs(work / "tree", work / "img", {"-N", "big", "-z"});
    TempDir root;
    writeFile(root / "img", image);
    UncRun r = runPpcUnc(root.path(), "out", "img", {"QEMU_STRACE=1"});
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 4000);
    std::vector<std::string> calls = tracedCalls(r.err);
    std::set<std::string> seen(calls.begin(), calls.end());
    for (const std::string& name : seen)
        EXPECT_TRUE(kAllowed.count(name)) << "not allowed: " << name;
    // The reverse check: the image really made unc create each kind of entry, so the allowed list
    // was put to use.
    for (const char* needed : {"mkdir", "chmod", "lchown", "mknod", "symlink", "fchdir"})
        EXPECT_TRUE(seen.count(needed)) << needed;
    int creates = 0, folders = 0;
    for (const std::string& line : splitLines(r.err)) {
        if (line.find(" open(") == std::string::npos) continue;
        EXPECT_FALSE(std::regex_search(line, std::regex("O_DIRECT(?!ORY)|O_LARGEFILE"))) << line;
        if (line.find("O_CREAT") != std::string::npos) {
            ++creates;
            // The comma after the last flag ends the list, so an additional flag there fails as
            // well; below, the closing bracket does the same.
            EXPECT_NE(line.find("O_WRONLY|O_CREAT|O_EXCL|O_NOFOLLOW,"), std::string::npos) << line;
        }
        if (line.find("O_DIRECTORY") != std::string::npos) {
            ++folders;
            EXPECT_NE(line.find("O_RDONLY|O_DIRECTORY|O_NOFOLLOW)"), std::string::npos) << line;
        }
    }
    EXPECT_GT(creates, 10);
    EXPECT_EQ(folders, 1);
    // Its own memory, as the carried binary maps it: small on a receiver with 32 MB.
    EXPECT_FALSE(seen.count("brk"));
    // Running total and its peak: mapping 65536 and 4096, then unmapping 65536, leaves mapped at
    // 4096 and most at 69632.
    long mapped = 0, most = 0;
    std::smatch m;
    for (const std::string& line : splitLines(r.err)) {
        if (std::regex_search(line, m, std::regex(R"( mmap\(NULL,([0-9]+),)"))) mapped += std::stol(m[1]);
        if (std::regex_search(line, m, std::regex(R"( munmap\(0x[0-9a-f]+,([0-9]+)\))")))
            mapped -= std::stol(m[1]);
        most = std::max(most, mapped);
    }
    // Fails if the patterns match no mmap line, when the upper limit alone would pass with 0.
    EXPECT_GT(most, 0);
    EXPECT_LT(most, 256 * 1024);
}

} // namespace
} // namespace rxtest
