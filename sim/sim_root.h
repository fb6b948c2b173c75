#pragma once

// The receiver's root folder and the processes that run in it.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <string>
#include <sys/types.h>
#include <vector>

namespace qb::sim {

inline constexpr const char* kBusyboxPath = "/bin/busybox";
// Where the login program lies inside the root.
inline constexpr const char* kLoginPath = "/sbin/sim-login";
inline constexpr qint64 kFlashSize[2] = {6291456, 1835008};
inline constexpr int kEraseSize = 131072;

class RootFolder {
  public:
    ~RootFolder() { destroy(); }

    // A fresh root: a tmpfs of its own (under /tmp, private to this mount namespace) holding the
    // receiver's tree, and beside it the control folder that only the harness and the login see.
    void build(const QString& user, const QString& password);
    // The device files: flash partitions (regular files, padded with 0xFF), their .info files, the
    // spanning /dev/mtd/3, the front processor /dev/dbox/fp0 and its reboot record.
    void makeDevices(const QByteArray& flash0, const QByteArray& flash1);
    // --- multiboot unpack: what un's squashfs loop mount needs inside the root ---
    // /proc (mount lists it, busybox mount -o loop reads it) and the loop device nodes. Nodes or a
    // /proc already there are kept.
    void makeLoopMountSupport();
    // Kills every process whose root is this root (servers, sessions, what they started).
    void killProcesses() const;
    // Kills every process whose root is this root, unmounts everything, removes the folder.
    void destroy();
    bool built() const { return !base_.isEmpty(); }

    QString rootPath() const { return built() ? base_ + "/root" : QString(); }
    QString controlPath() const { return built() ? base_ + "/ctl" : QString(); }

    // Control files, replaced atomically.
    void writeControl(const QString& name, const QByteArray& bytes) const;
    QByteArray readControl(const QString& name) const;

    // Starts argv chrooted into the root, with the control folder on descriptor 3 and output into
    // the control file logName; the process dies with the test process.
    pid_t spawnInRoot(const std::vector<std::string>& argv, const QString& logName) const;
    // The same outside the root, in the control folder (for servers that run on the host).
    pid_t spawnOutside(const std::vector<std::string>& argv, const QString& logName) const;

  private:
    pid_t spawn(const std::vector<std::string>& argv, const QString& logName, bool chrooted) const;
    QString base_;
};

// Pids of every process whose root folder is path (the test process itself excluded).
std::vector<pid_t> processesInRoot(const QString& path);
// Mount points at or below path, deepest first.
std::vector<QString> mountsBelow(const QString& path);
// True once something listens on 127.0.0.1:port (or the wildcard address) in this namespace.
bool waitListening(int port, int timeoutMs);
bool isListening(int port);
// SIGKILL and wait for a child of ours.
void killAndReap(pid_t pid);

} // namespace qb::sim
