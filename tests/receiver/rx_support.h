// Helpers for the receiver tool tests: temporary roots with the simulator's device files,
// child processes with captured output (pipes or a pty), and two ways to run a tool: its logic
// built for the host, or the carried PowerPC binary under qemu in a chroot.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace rxtest {

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes, unsigned mode = 0644);
bool exists(const std::string& path);
// Deterministic bytes that are neither 0x00 nor 0xFF everywhere.
std::string pattern(size_t n, unsigned seed);
std::string bytesOf(size_t n, unsigned char c);

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  private:
    std::string path_;
};

struct SpawnOpts {
    bool pty = false;        // standard input, output and error on a new pty (own session)
    bool orphanable = false; // started through a middle process that the test can kill
    bool mergeErr = false;   // standard error into the output pipe
    std::vector<int> closed; // descriptors closed before the program starts
};

class Proc {
  public:
    Proc() = default;
    ~Proc();
    Proc(const Proc&) = delete;
    Proc& operator=(const Proc&) = delete;

    // Reads output until it holds the text; false after timeoutMs or when the output ends.
    bool readUntil(const std::string& text, int timeoutMs);
    // Drains the output and waits for the exit status; -1 after a timeout (the child is killed).
    int wait(int timeoutMs);
    // True while the process has not ended.
    bool running();
    // Processor time used so far (clock ticks), from /proc.
    long cpuTicks() const;
    // Ends the middle process of an orphanable start, so the tool loses its parent.
    void killMiddle();
    // Closes the pty master: the tool's session hangs up.
    void hangUp();

    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }
    pid_t pid() const { return pid_; }

  private:
    friend std::unique_ptr<Proc> spawn(const std::function<void()>& child, const SpawnOpts& opts);
    void pump(int timeoutMs);
    pid_t pid_ = -1;
    pid_t middle_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    bool waited_ = false;
    int status_ = -1;
    std::string out_;
    std::string err_;
};

// Runs child() (which must exec or _exit) in a new process.
std::unique_ptr<Proc> spawn(const std::function<void()>& child, const SpawnOpts& opts = {});

// Runs a command line to the end (for set-up steps); returns its exit status and output.
int runCommand(const std::vector<std::string>& argv, std::string* output = nullptr,
               const std::vector<std::string>& env = {});

// The flash and front-processor device files of the simulated receiver.
struct FlashSetup {
    uint32_t erasesize = 16384;
    uint32_t size0 = 2 * 16384; // /dev/mtd/0 (cramfs)
    uint32_t size1 = 16384;     // /dev/mtd/1 (jffs2)
    bool mtd0 = true, mtd1 = true, mtd3 = true;
    bool info0 = true, info1 = true, info3 = true;
    bool fp0 = true;
    bool rb = true;                              // /tmp/rb present
    std::map<std::string, std::string> files;    // more files: absolute path -> content
    std::vector<std::string> folders;            // absolute paths made folders
    std::map<std::string, std::string> symlinks; // absolute path -> link target
};

// The content partition n starts with.
std::string initialPartition(int n, uint32_t size);

class Runner {
  public:
    virtual ~Runner() = default;
    virtual const char* name() const = 0;
    // False (with the reason) when this machine cannot run it.
    virtual bool available(std::string* why) const = 0;
    // Lays out root: device files, /tmp and the tools.
    void build(const std::string& root, const FlashSetup& s) const;
    std::unique_ptr<Proc> start(const std::string& root, const std::string& tool, const SpawnOpts& opts = {},
                                const std::vector<std::string>& env = {}) const;

  protected:
    virtual void installTools(const std::string& root, bool withRb) const = 0;
    virtual void execTool(const std::string& root, const std::string& tool,
                          const std::vector<std::string>& env) const = 0;
};

// The tools' logic built for this machine (rx_host_tool), paths under the root folder.
const Runner& hostRunner();
// The carried PowerPC binaries in a chroot under qemu-ppc-static (binfmt), QEMU_CPU=405.
const Runner& ppcRunner();

// Root and a registered qemu-ppc binfmt handler (registered here when missing).
bool canChroot(std::string* why);

// Folder of the carried receiver tools.
std::string ppcToolsDir();

// Lines of a text, split at LF (a final LF ends the last line).
std::vector<std::string> splitLines(const std::string& text);
// "--- TAG %3d %\n" for each number.
std::string progressLines(const std::string& tag, const std::vector<int>& percents);

} // namespace rxtest
