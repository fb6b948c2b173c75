// The multiboot scripts: un under the receiver's busybox sh in a chroot, with a real squashfs
// loop mount and the carried PowerPC cramfs extractor unc under qemu, on big-endian images made
// here as a receiver's; go's bytes and the commands it runs.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "rx_support.h"

namespace fs = std::filesystem;

namespace rxtest {
namespace {

// Checks the scripts un and go as they are staged in ppcToolsDir(). For un, makeImage() turns Tree
// maps into a flash image, SetUp() prepares a root with busybox, loop devices and the extractor,
// and runUn() runs the script there; the tests then compare its lines, the unpacked files and what
// is left in the base folder. go is compared byte for byte and also run with its commands replaced
// by shell functions. Tests skip when the script is not staged, and those that need a chroot skip
// without root.
constexpr size_t kSquashfsOffset = 1179648; // 2304 blocks of 512 bytes

std::string script(const char* name) {
    return readFile(ppcToolsDir() + "/" + name);
}

void mknodAt(const std::string& path, mode_t mode, dev_t dev) {
    ::unlink(path.c_str());
    // An ASSERT in a helper returns from that helper only: the test is marked as failed, but the
    // caller goes on.
    ASSERT_EQ(::mknod(path.c_str(), mode, dev), 0) << path;
}

// A root with the receiver's busybox and its applets.
void busyboxRoot(const std::string& root) {
    fs::create_directories(root + "/bin");
    fs::create_directories(root + "/dev");
    fs::create_directories(root + "/proc");
    fs::create_directories(root + "/tmp");
    fs::copy_file("/bin/busybox", root + "/bin/busybox");
    ::chmod((root + "/bin/busybox").c_str(), 0755);
    std::string list;
    ASSERT_EQ(runCommand({"/bin/busybox", "--list"}, &list), 0);
    // The link target is the bare name busybox, so it resolves next to the link, inside the chroot
    // as well as outside.
    for (const std::string& applet : splitLines(list))
        if (!applet.empty() && applet != "busybox") fs::create_symlink("busybox", root + "/bin/" + applet);
    mknodAt(root + "/dev/null", S_IFCHR | 0666, makedev(1, 3));
    mknodAt(root + "/dev/zero", S_IFCHR | 0666, makedev(1, 5));
}

// The carried cramfs extractor, run by un under qemu (binfmt) as on a receiver.
void installUnc(const std::string& root, const std::string& uncPath) {
    fs::copy_file(ppcToolsDir() + "/unc", root + uncPath, fs::copy_options::overwrite_existing);
    ::chmod((root + uncPath).c_str(), 0755);
}

// Folders are not listed: they come from the paths, so an empty folder cannot be described.
struct Tree {
    std::map<std::string, std::string> files; // relative path -> content
    std::map<std::string, std::string> links; // relative path -> target
};

void makeTree(const std::string& dir, const Tree& t) {
    fs::create_directories(dir);
    for (auto& f : t.files)
        writeFile(dir + "/" + f.first, f.second);
    for (auto& l : t.links) {
        // create_symlink makes no parent folders; for lib/link the folder lib may not exist yet.
        fs::create_directories(fs::path(dir + "/" + l.first).parent_path());
        fs::create_symlink(l.second, dir + "/" + l.first);
    }
}

// A flash image: cramfs padded to the squashfs offset, then the squashfs part.
std::string makeImage(const TempDir& work, const Tree& cram, const Tree* squash) {
    makeTree(work / "cram", cram);
    std::string out;
    EXPECT_EQ(runCommand({"/sbin/mkfs.cramfs", "-N", "big", work / "cram", work / "cram.img"}, &out), 0)
        << out;
    std::string img = readFile(work / "cram.img");
    if (!squash) return img;
    EXPECT_LE(img.size(), kSquashfsOffset);
    img.resize(kSquashfsOffset, '\0');
    makeTree(work / "sq", *squash);
    EXPECT_EQ(runCommand({"mksquashfs", work / "sq", work / "sq.img", "-noappend", "-quiet", "-comp", "gzip",
                          "-no-progress"},
                         &out),
              0)
        << out;
    return img + readFile(work / "sq.img");
}

class Un : public testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root (chroot, loop mount); run the suite as root";
        if (!exists(ppcToolsDir() + "/un")) GTEST_SKIP() << "un not staged in " << ppcToolsDir();
        std::string why;
        if (!canChroot(&why)) GTEST_SKIP() << why;
        root = work / "root";
        busyboxRoot(root);
        mknodAt(root + "/dev/loop-control", S_IFCHR | 0660, makedev(10, 237));
        for (int n = 0; n < 256; ++n)
            mknodAt(root + "/dev/loop" + std::to_string(n), S_IFBLK | 0660, makedev(7, n));
        fs::create_directories(root + "/hdd/image");
        writeFile(root + "/hdd/un", script("un"), 0755);
        installUnc(root, "/hdd/unc");
    }

    // Runs the application's start line in its own mount namespace; returns un's exit status.
    // pre runs in the receiver's root before un, post after it (both silent).
    int runUn(const std::string& img, const std::string& args = "image/3 /hdd", const std::string& pre = "",
              const std::string& post = "") {
        writeFile(root + "/hdd/img", img);
        ::setenv("QB_UN_ARGS", args.c_str(), 1);
        ::setenv("QB_UN_PRE", pre.c_str(), 1);
        ::setenv("QB_UN_POST", post.c_str(), 1);
        auto p = spawn([&]() {
            std::string cmd =
                "mount -t proc proc \"$QB_ROOT/proc\" && exec chroot \"$QB_ROOT\" /bin/sh -c "
                "'eval \"$QB_UN_PRE\"; /hdd/un $QB_UN_ARGS; st=$?; eval \"$QB_UN_POST\"; exit $st'";
            ::setenv("QB_ROOT", root.c_str(), 1);
            ::setenv("QEMU_CPU", "405", 1);
            ::execlp("unshare", "unshare", "-m", "--propagation", "private", "sh", "-c", cmd.c_str(),
                     (char*)nullptr);
            ::_exit(127);
        });
        int st = p->wait(60000);
        out = p->out();
        err = p->err();
        return st;
    }

    // un and unc are on the list too: the script has to remove itself and its extractor along with
    // the image and the squashfs leftovers.
    void expectWorkingFilesGone() {
        for (const char* f : {"img", "sqsh.tmp", "sqshdir", "un", "unc"})
            EXPECT_FALSE(exists(root + "/hdd/" + f)) << f << " left in the base folder";
    }

    TempDir work;
    std::string root;
    std::string out, err;
};

// Paths shared with squashTree() show which side wins: etc/both is in both trees, and
// var_init/keep meets var/keep. varInit = false leaves out the folder whose absence un reports as
// NOINI.
Tree cramTree(bool varInit) {
    Tree t;
    t.files["bin/tool"] = "cramfs tool\n";
    t.files["etc/both"] = "from cramfs\n";
    t.files["etc/init.d/rcS"] = "#!/bin/sh\n";
    t.files["root/.profile"] = "cramfs root\n";
    t.links["lib/link"] = "../bin/tool";
    if (varInit) {
        t.files["var_init/etc/settings"] = "factory\n";
        t.files["var_init/keep"] = "from var_init\n";
    }
    return t;
}

Tree squashTree() {
    Tree t;
    t.files["etc/both"] = "from squashfs\n";
    t.files["etc/squash-only"] = "squashfs\n";
    t.files["usr/share/data"] = "data\n";
    t.files["var/keep"] = "from squashfs var\n";
    t.files["var/squash-var"] = "var\n";
    t.files["root/secret"] = "squashfs root\n";
    return t;
}

TEST_F(Un, UnpacksSquashfsWithCramfsOverIt) {
    Tree sq = squashTree();
    ASSERT_EQ(runUn(makeImage(work, cramTree(true), &sq)), 0);
    EXPECT_EQ(out, "--- DD\n--- CPY\n--- UNC\n--- INI\n--- DONE!\n") << err;
    std::string img = root + "/hdd/image/3";
    EXPECT_EQ(readFile(img + "/etc/both"), "from cramfs\n");
    EXPECT_EQ(readFile(img + "/etc/squash-only"), "squashfs\n");
    EXPECT_EQ(readFile(img + "/usr/share/data"), "data\n");
    EXPECT_EQ(readFile(img + "/bin/tool"), "cramfs tool\n");
    EXPECT_EQ(fs::read_symlink(img + "/lib/link"), "../bin/tool");
    // var_init merged into var, then gone.
    EXPECT_EQ(readFile(img + "/var/etc/settings"), "factory\n");
    EXPECT_EQ(readFile(img + "/var/keep"), "from var_init\n");
    EXPECT_EQ(readFile(img + "/var/squash-var"), "var\n");
    EXPECT_FALSE(exists(img + "/var_init"));
    // Both source trees have a root folder, and neither may reach the unpacked image.
    EXPECT_FALSE(exists(img + "/root"));
    expectWorkingFilesGone();
    // The squashfs part is no longer mounted.
    EXPECT_EQ(readFile("/proc/mounts").find(root), std::string::npos);
}

TEST_F(Un, ImageWithoutVarInitSaysNoini) {
    Tree sq = squashTree();
    ASSERT_EQ(runUn(makeImage(work, cramTree(false), &sq)), 0);
    EXPECT_EQ(out, "--- DD\n--- CPY\n--- UNC\n*** NOINI\n--- DONE!\n") << err;
    EXPECT_EQ(readFile(root + "/hdd/image/3/var/keep"), "from squashfs var\n");
    EXPECT_FALSE(exists(root + "/hdd/image/3/root"));
    expectWorkingFilesGone();
}

TEST_F(Un, ImageShorterThanTheSquashfsOffsetFailsTheMount) {
    std::string img = makeImage(work, cramTree(true), nullptr);
    ASSERT_LT(img.size(), kSquashfsOffset);
    writeFile(root + "/hdd/image/3/old", "old image\n");
    // The status is 0 although the mount fails; the failure can be told only from the printed
    // line.
    ASSERT_EQ(runUn(img), 0);
    EXPECT_EQ(out, "--- DD\n*** ERROR mnt sqsh\n") << err;
    // The older folder of the same number went in the first step; no new one.
    EXPECT_FALSE(exists(root + "/hdd/image/3"));
    expectWorkingFilesGone();
}

TEST_F(Un, ExistingImageFolderIsReplaced) {
    writeFile(root + "/hdd/image/3/old", "old image\n");
    writeFile(root + "/hdd/image/3/etc/both", "old\n");
    writeFile(root + "/hdd/image/2/other", "another image\n");
    Tree sq = squashTree();
    ASSERT_EQ(runUn(makeImage(work, cramTree(true), &sq)), 0);
    EXPECT_EQ(out, "--- DD\n--- CPY\n--- UNC\n--- INI\n--- DONE!\n") << err;
    EXPECT_FALSE(exists(root + "/hdd/image/3/old"));
    EXPECT_EQ(readFile(root + "/hdd/image/3/etc/both"), "from cramfs\n");
    EXPECT_EQ(readFile(root + "/hdd/image/2/other"), "another image\n");
}

// A base folder that cannot be entered must not let un remove files where the shell stands.
TEST_F(Un, MissingBaseFolderTouchesNothing) {
    // These two stand in /, where the chrooted shell starts, under the names un works on in its
    // base folder.
    writeFile(root + "/img", "not this one\n");
    writeFile(root + "/image/3/keep", "keep\n");
    ASSERT_EQ(runUn("", "image/3 /nonexistent"), 0);
    EXPECT_EQ(out, "*** ERROR cd\n") << err;
    EXPECT_EQ(readFile(root + "/img"), "not this one\n");
    EXPECT_EQ(readFile(root + "/image/3/keep"), "keep\n");
    EXPECT_TRUE(exists(root + "/hdd/un"));
}

// The first argument names the image folder and nothing else: anything but "image/" and a
// number is refused before a file is touched.
TEST_F(Un, ArgumentsOutsideTheImageFoldersAreRefused) {
    const char* const bad[] = {
        "/victim /hdd",      "../x /hdd",     "image/../../victim /hdd", "image/3/.. /hdd", "image/ /hdd",
        "image /hdd",        "image/3x /hdd", "./image/3 /hdd",          "image//3 /hdd",   "image/-1 /hdd",
        "/hdd/image/3 /hdd", "image/3/ /hdd", "'image/3 x' /hdd",        "image/3"};
    for (const char* args : bad) {
        SCOPED_TRACE(args);
        writeFile(root + "/victim/keep", "victim\n");
        writeFile(root + "/x/keep", "sibling\n");
        writeFile(root + "/hdd/image/keep", "image folder\n");
        writeFile(root + "/hdd/image/3/keep", "image 3\n");
        ASSERT_EQ(runUn("img", args), 0);
        EXPECT_EQ(out, "*** ERROR args\n") << err;
        EXPECT_EQ(readFile(root + "/victim/keep"), "victim\n");
        EXPECT_EQ(readFile(root + "/x/keep"), "sibling\n");
        EXPECT_EQ(readFile(root + "/hdd/image/keep"), "image folder\n");
        EXPECT_EQ(readFile(root + "/hdd/image/3/keep"), "image 3\n");
        EXPECT_EQ(readFile(root + "/hdd/img"), "img");
        EXPECT_TRUE(exists(root + "/hdd/un"));
    }
}

Tree staleTree() {
    Tree t;
    t.files["stale-only"] = "from an earlier run\n";
    t.files["etc/both"] = "stale\n";
    return t;
}

// A squashfs image of a tree, in the receiver's root at path.
void squashfsAt(const TempDir& work, const std::string& rootPath, const std::string& path, const Tree& t) {
    makeTree(work / "stale", t);
    std::string out;
    ASSERT_EQ(
        runCommand({"mksquashfs", work / "stale", rootPath + path, "-noappend", "-quiet", "-no-progress"},
                   &out),
        0)
        << out;
}

const char* const kMountsAfter = "mount > /tmp/mounts-after";

// A squashfs mount named sqshdir on the other device must not pass for un's own.
TEST_F(Un, MountOfTheSameNameOnTheOtherDeviceDoesNotPass) {
    squashfsAt(work, root, "/stale.sqsh", staleTree());
    const std::string img = makeImage(work, cramTree(true), nullptr);
    ASSERT_LT(img.size(), kSquashfsOffset);
    ASSERT_EQ(runUn(img, "image/3 /hdd",
                    "mkdir -p /mnt/usb/sqshdir && mount -t squashfs -o loop /stale.sqsh /mnt/usb/sqshdir && "
                    "touch /tmp/pre-ok",
                    kMountsAfter),
              0);
    ASSERT_TRUE(exists(root + "/tmp/pre-ok")) << err;
    EXPECT_EQ(out, "--- DD\n*** ERROR mnt sqsh\n") << err;
    EXPECT_FALSE(exists(root + "/hdd/image/3"));
    expectWorkingFilesGone();
    // The other device's mount is not un's business.
    EXPECT_NE(readFile(root + "/tmp/mounts-after").find(" on /mnt/usb/sqshdir type squashfs "),
              std::string::npos);
}

// An interrupted run left its squashfs mounted: un unmounts it first, and the image comes from
// the new file only.
TEST_F(Un, StaleMountOfItsOwnMountPointIsRemovedFirst) {
    squashfsAt(work, root, "/stale.sqsh", staleTree());
    Tree sq = squashTree();
    ASSERT_EQ(runUn(makeImage(work, cramTree(true), &sq), "image/3 /hdd",
                    "mkdir -p /hdd/sqshdir && mount -t squashfs -o loop /stale.sqsh /hdd/sqshdir && touch "
                    "/tmp/pre-ok",
                    kMountsAfter),
              0);
    ASSERT_TRUE(exists(root + "/tmp/pre-ok")) << err;
    EXPECT_EQ(out, "--- DD\n--- CPY\n--- UNC\n--- INI\n--- DONE!\n") << err;
    std::string img = root + "/hdd/image/3";
    EXPECT_FALSE(exists(img + "/stale-only"));
    EXPECT_EQ(readFile(img + "/etc/both"), "from cramfs\n");
    EXPECT_EQ(readFile(img + "/etc/squash-only"), "squashfs\n");
    EXPECT_EQ(readFile(img + "/bin/tool"), "cramfs tool\n");
    expectWorkingFilesGone();
    EXPECT_EQ(readFile(root + "/tmp/mounts-after").find("sqshdir"), std::string::npos)
        << readFile(root + "/tmp/mounts-after");
}

// A squashfs that cannot be unmounted after the copy (a process inside it): un stops there, and
// nothing descends into the mounted tree or takes the file behind it.
TEST_F(Un, SquashfsStillMountedAfterTheCopyIsLeftAlone) {
    Tree sq = squashTree();
    std::string big(4 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char((i * 2654435761u) >> 13);
    sq.files["usr/share/big"] = big; // the copy takes a while
    ASSERT_EQ(runUn(makeImage(work, cramTree(true), &sq), "image/3 /hdd",
                    "(until [ -e /hdd/sqshdir/etc/squash-only ]; do :; done; cd /hdd/sqshdir && "
                    "until [ -e /tmp/release ]; do sleep 1; done) </dev/null >/dev/null 2>&1 &",
                    "ls /hdd/sqshdir/etc > /tmp/still; touch /tmp/release; sleep 2"),
              0);
    EXPECT_EQ(out, "--- DD\n--- CPY\n--- /hdd/sqshdir is still mounted\n*** ERROR umount sqsh\n") << err;
    EXPECT_EQ(readFile(root + "/tmp/still"), "both\nsquash-only\n");
    EXPECT_TRUE(exists(root + "/hdd/sqsh.tmp"));
    for (const char* f : {"img", "un", "unc"})
        EXPECT_FALSE(exists(root + "/hdd/" + f)) << f;
}

// An image whose var is a link (here to the receiver's own /etc): var_init is not copied through it.
TEST_F(Un, VarThatIsASymbolicLinkIsNotMergedInto) {
    writeFile(root + "/etc/own", "the receiver's\n");
    Tree sq = squashTree();
    for (auto it = sq.files.begin(); it != sq.files.end();)
        it = it->first.rfind("var/", 0) == 0 ? sq.files.erase(it) : std::next(it);
    sq.links["var"] = "/etc";
    ASSERT_EQ(runUn(makeImage(work, cramTree(true), &sq)), 0);
    EXPECT_EQ(out, "--- DD\n--- CPY\n--- UNC\n--- var is a symbolic link: var_init not merged\n*** NOINI\n"
                   "--- DONE!\n")
        << err;
    std::vector<std::string> inEtc;
    for (const auto& e : fs::directory_iterator(root + "/etc"))
        inEtc.push_back(e.path().filename());
    EXPECT_EQ(inEtc, std::vector<std::string>{"own"});
    EXPECT_EQ(readFile(root + "/etc/own"), "the receiver's\n");
    std::string img = root + "/hdd/image/3";
    EXPECT_EQ(fs::read_symlink(img + "/var"), "/etc");
    EXPECT_FALSE(exists(img + "/var_init"));
    EXPECT_EQ(readFile(img + "/etc/both"), "from cramfs\n");
    expectWorkingFilesGone();
}

TEST(UnScript, ShellScriptWithLfLineEnds) {
    if (!exists(ppcToolsDir() + "/un")) GTEST_SKIP() << "un not staged";
    std::string s = script("un");
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(s.rfind("#!/bin/sh\n", 0), 0u);
    EXPECT_EQ(s.find('\r'), std::string::npos);
    EXPECT_EQ(s.back(), '\n');
}

TEST(GoScript, Bytes) {
    if (!exists(ppcToolsDir() + "/go")) GTEST_SKIP() << "go not staged";
    EXPECT_EQ(script("go"), "#!/bin/sh\n"
                            "mount -t devfs dev /dev\n"
                            "rmmod avs\n"
                            "rmmod dvb_net\n"
                            "rmmod dream\n"
                            "/etc/init.d/rcS &\n");
}

// go under busybox sh, with mount and rmmod recorded instead of run: the commands in order,
// and the image's rcS started in the background so go ends at once.
TEST(GoScript, RunsItsCommandsAndStartsRcsInTheBackground) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (chroot); run the suite as root";
    if (!exists(ppcToolsDir() + "/go")) GTEST_SKIP() << "go not staged";
    TempDir work;
    std::string root = work / "root";
    busyboxRoot(root);
    writeFile(root + "/image/go", script("go"), 0755);
    // Shell functions are found before commands of the same name. They last only within one shell,
    // which is why go is sourced after them below instead of being run as a program.
    writeFile(root + "/stubs", "mount() { echo \"mount $*\" >> /tmp/calls; }\n"
                               "rmmod() { echo \"rmmod $*\" >> /tmp/calls; }\n");
    // rcS blocks until the test lets it go on.
    ASSERT_EQ(::mkfifo((root + "/tmp/gate").c_str(), 0600), 0);
    // Opening the fifo for reading blocks until there is a writer, so rcs-done cannot appear
    // before the test opens the gate.
    writeFile(root + "/etc/init.d/rcS", "#!/bin/sh\nread x < /tmp/gate\necho ran > /tmp/rcs-done\n", 0755);
    auto p = spawn([&]() {
        if (::chroot(root.c_str()) || ::chdir("/")) ::_exit(126);
        ::execl("/bin/sh", "sh", "-c", ". /stubs; . /image/go", (char*)nullptr);
        ::_exit(127);
    });
    EXPECT_EQ(p->wait(10000), 0) << p->out() << p->err();
    EXPECT_EQ(readFile(root + "/tmp/calls"),
              "mount -t devfs dev /dev\nrmmod avs\nrmmod dvb_net\nrmmod dream\n");
    EXPECT_FALSE(exists(root + "/tmp/rcs-done"));
    {
        // This open in turn waits for a reader, so it does not matter whether the background rcS
        // has got that far yet.
        int fd = ::open((root + "/tmp/gate").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "go\n", 3), 3);
        ::close(fd);
    }
    // rcS is not a child of the test and cannot be waited for, so its file is polled, for about
    // 200 * 10 ms = 2 s at most.
    for (int i = 0; i < 200 && !exists(root + "/tmp/rcs-done"); ++i)
        ::usleep(10000);
    EXPECT_EQ(readFile(root + "/tmp/rcs-done"), "ran\n");
}

} // namespace
} // namespace rxtest
