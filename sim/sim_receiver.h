#pragma once

// The simulated receiver for end-to-end tests: a fresh receiver root per test (busybox, the
// receiver's folders, its devices), busybox telnetd on 127.0.0.1:23 with our login program,
// pyftpdlib on 127.0.0.1:21 rooted at the same folder, busybox httpd on 127.0.0.1:80 with the web
// interface's scripts, a reboot supervisor, and the knobs that make them misbehave. It needs root
// and a private network and mount namespace, which sim/netns-run gives every end-to-end test executable.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include "fault_proxy.h"

#include <memory>
#include <stdexcept>
#include <vector>

namespace qb::sim {

// What the flash partitions hold unless a scenario says otherwise (n = 0 or 1), recognisable and
// never all 0xFF: a cramfs head (big-endian magic, signature) or a jffs2 node head, then a pattern.
QByteArray defaultFlash(int n);
// The image's factory settings: a few files under /var, each holding the word "factory".
QMap<QString, QByteArray> defaultFactoryVar();
// The user's channel settings, one file for each row of the selection table: satellites.xml in
// /var/etc; in /var/tuxbox/config/enigma bouquets, userbouquet.1.tv, services, services.locked,
// config, registry, playlist, timeOffsetMap, timers, the never-copied services.bak,
// userbouquet.1.tv.org and timers.bak, and keymaps.xml, which no row selects. Each holds
// "user's NAME" (satellites.xml: the user's satellite list).
QMap<QString, QByteArray> defaultUserSettings();

struct Scenario {
    QString user = "root";
    QString password = "tolvaksu"; // the receiver's factory password, as the program assumes
    // Put the fragmenting proxy on 127.0.0.1:23 and telnetd behind it on 127.0.0.1:telnetdPort.
    bool proxy = false;
    int telnetdPort = 2323;
    // A telnet server made for inetd to run in place of busybox telnetd (inetutils telnetd,
    // unpacked by scripts/install-deps), started per connection by our launcher; empty: busybox.
    QString inetdTelnetd;
    // Put the fault proxy on 127.0.0.1:23 and 127.0.0.1:21, telnetd behind it on telnetdPort and
    // the FTP server on ftpdPort; passive data connections go through it too (knobs net_fault and
    // net_slow). Not together with proxy.
    bool faultProxy = false;
    int ftpdPort = 2121;
    // Files written into the root before the servers start (absolute receiver paths).
    QMap<QString, QByteArray> files;
    // Knobs set before the servers start (see SimReceiver::knob).
    QMap<QString, QString> knobs;
    // Contents of the flash partitions /dev/mtd/0 (cramfs) and /dev/mtd/1 (jffs2), padded with
    // 0xFF; null: SimReceiver::defaultFlash.
    QByteArray flash0, flash1;
    // The image's factory settings: what /var holds after a boot that found the jffs2 partition
    // erased (absolute paths under /var).
    QMap<QString, QByteArray> factoryVar = defaultFactoryVar();
    // The channel settings on the receiver at the start (absolute paths).
    QMap<QString, QByteArray> settings = defaultUserSettings();
    // --- storage ---
    // The USB stick: "none", "blank" (no partition table, no file system), "disc" (a file system
    // on the whole device) or "part1" (one partition with a file system); mounted on /mnt/usb at
    // the start when it has a file system and usbMounted is set. Files under /mnt/usb go onto the
    // stick's file system, mounted or not. The hard disk is /hdd, always mounted.
    QString usbStick = "part1";
    bool usbMounted = true;
    // un's squashfs loop mount: the kernel's /proc mounted in the root and the loop device nodes
    // there (a test that writes files under /proc, such as /proc/mtd, leaves it off).
    bool loopMounts = false;
};

class SimError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class SimReceiver {
  public:
    SimReceiver();
    ~SimReceiver(); // stops
    SimReceiver(const SimReceiver&) = delete;
    SimReceiver& operator=(const SimReceiver&) = delete;

    // Empty when the simulator can run here; else why not (tests skip with this text).
    static QString unavailableReason();

    // Builds a fresh root and starts the servers; throws SimError when that fails.
    void start(const Scenario& scenario = Scenario());
    // Ends every process and removes every mount and file of this receiver. Idempotent.
    void stop();
    bool running() const;

    // Changes a fault or delay; takes effect for what happens next (a session already logged in
    // included). Throws SimError on an unknown name or a bad value. Names:
    //   login_delay_ms    delay before each login prompt
    //   prompt_delay_ms   delay before each shell prompt "QB>"
    //   prompt_never      1: the shell's prompt never comes back
    //   drop_after_lines  N > 0: the connection drops right after the N-th line after the login
    //   refuse_login      1: every login is refused ("Login incorrect")
    //   hold_port_23      1: port 23 holds a listener that never accepts, so a connect hangs
    //                     (telnetd or the proxy is closed meanwhile; 0 brings it back)
    //   proxy             off | onebyte | random | coalesce: how the proxy cuts the receiver's
    //                     output (only with Scenario::proxy)
    //   proxy_delay_ms    extra delay before each piece the proxy sends
    // The fault proxy (only with Scenario::faultProxy):
    //   net_fault         "ACTION KIND N DIR BYTES" (see NetFault): ACTION stall | stall=MS | fin |
    //                     rst, KIND telnet | ftp | data, N the connection of that kind since the
    //                     start, DIR to_receiver | to_program, BYTES of it forwarded first; "" none.
    //                     A stall holds the whole link (every connection, the sockets open); a new
    //                     value (or "") ends a stall for good
    //   net_slow          "KBIT MIN_MS MAX_MS": every connection limited to KBIT kbit/s each way,
    //                     each piece delayed by MIN_MS to MAX_MS (order kept); "" a fast link
    // FTP (127.0.0.1:21, same login, rooted at the receiver's root); NAME is "*" for all, an
    // absolute receiver path or a bare file name, "" for none:
    //   ftp_refuse_login  1: every FTP login is refused (530)
    //   ftp_refuse_file   NAME: STOR and RETR of it are refused (550)
    //   ftp_cut_file      NAME: its transfers break off (426) after ftp_cut_bytes bytes (default 0:
    //                     after the first piece), an upload leaving the part received
    //   ftp_cut_bytes     see ftp_cut_file
    //   ftp_fail_list     NAME of a folder: NLST, LIST and MLSD of it fail (550)
    //   ftp_fail_cwd      NAME of a folder: CWD into it fails (550)
    //   ftp_fail_upload   NAME: STOR of it fails (550); downloads still work
    //   ftp_endless_list  NAME of a folder: its NLST sends names without end
    //   ftp_endless_get   NAME: its RETR sends bytes without end (whether the file is there or not)
    //   ftp_no_size       NAME: SIZE of it gets "500 Unknown command", as from a server without SIZE
    //   ftp_size_lie      NAME: SIZE of it answers its size plus ftp_size_lie_by bytes
    //   ftp_size_lie_by   N (may be negative): see ftp_size_lie
    //   ftp_no_site       1: the server behaves as busybox ftpd: every SITE command gets "500 Unknown
    //                     command", new uploads are stored 0644, STOR follows a symbolic link at its
    //                     path (an absolute target taken within the receiver's root), and an idle
    //                     control connection is dropped after ftp_idle_sec (default 120)
    //   ftp_idle_sec      N: seconds an idle control connection lives (ftp_no_site only; read when a
    //                     session begins)
    //   ftp_home          an absolute receiver folder: the FTP login starts there instead of in "/"
    //   ftp_hold_reply    NAME: the reply that ends a STOR of it comes ftp_hold_ms late (the file
    //                     is stored meanwhile, as when the link stalls after the upload)
    //   ftp_hold_ms       see ftp_hold_reply
    //   ftp_short_store   NAME: a STOR of it keeps only the first half of the bytes, reported complete
    //                     (cut once the server has answered the transfer, before its next command)
    // The shell's df (a function of the login shell, in busybox's layout):
    //   df_table          the entries, "DEVICE BLOCKS USED AVAILABLE MOUNT" separated by ";"
    //                     (default: /, /var, /tmp, /mnt/usb and /hdd, the last two with device names
    //                     that wrap over two lines)
    //   df_free_kb        N: the available KB of /mnt/usb and /hdd; MOUNT=N: of that entry only
    // Reboots:
    //   reboot_delay_ms   how long the receiver goes on running, answering as before, after a
    //                     reboot request before it goes down (default 0)
    //   reboot_down_ms    how long a reboot keeps the receiver down (default 1000)
    //   reboot_stay_down  1: a reboot keeps it down for good
    //   refuse_login_after_reboot  1: after the next boot every telnet and FTP login is refused
    // Faults by count, for a fault at every step. Shell lines are counted over the command log
    // (every session since it was last cleared: line N is commandLog()[N-1]); FTP commands and
    // transfers over every session since the FTP log was last cleared (ftpCommandCount()):
    //   drop_at_line      N: the connection drops right after shell line N reached the shell
    //   reboot_at_line    N: the receiver restarts right after shell line N reached the shell
    //   ftp_drop_at_cmd   N: the control connection closes at command N, without a reply
    //   ftp_fail_at_cmd   N: command N is refused (550) and not carried out
    //   ftp_reboot_at_cmd N: the receiver restarts at command N, without a reply
    //   ftp_cut_at_transfer N: transfer N (STOR, RETR, NLST, LIST, MLSD) is cut: 426, both
    //                     connections closed, the receiver restarting (an upload leaves the part
    //                     received)
    //   garbage_login     1: garbage instead of the login prompt, for ever
    //   garbage_shell     1: after the login, garbage instead of everything the shell says
    //   mute_shell        1: what the shell says is dropped on the way (a silent link: the
    //                     connection stays, the commands still reach the shell); 0 lets it through
    // A full file system:
    //   fs_free_kb        PATH=KB: a small file system over the receiver folder PATH, holding what
    //                     the folder held, with KB kilobytes left (until the receiver stops)
    //   reboot_silent     1: a reboot freezes the receiver instead: every session and server stops
    //                     answering without closing its connections (no FIN), as when the power
    //                     goes; after reboot_down_ms (or never, with reboot_stay_down) it boots
    //   reboot_ignore     1: reboot requests are recorded and otherwise ignored (it never goes down)
    // Web interface (busybox httpd on 127.0.0.1:80):
    //   web_reload_delay_ms  how long /cgi-bin/reloadSettings takes to answer
    //   web_down          1: the web server is not running (wget cannot connect)
    // Storage (the USB stick; see Scenario::usbStick):
    //   usb_stick         none | blank | disc | part1: the stick as newly inserted (what it held is
    //                     gone), mounted when it has a file system and usb_mounted is not 0
    //   usb_mounted       0 | 1: unmounts or mounts the stick's file system on /mnt/usb
    //   usb_umount_busy   1: umount of the stick says "busy" and it stays mounted
    //   usb_also_mounted  a mount point: the stick's first partition is mounted there too, listed
    //                     in /proc/mounts as /dev/sda1 (a USB disk mounted as /hdd); "" none
    //   usb_fail          dd | sfdisk | mkfs: that step of a format fails; mount: every mount of
    //                     the stick fails with "No such device" (status 255); "" none
    void knob(const QString& name, const QString& value);
    void knob(const QString& name, long long value) { knob(name, QString::number(value)); }

    // Every line the shell was sent after a login, in order, empty lines included, as bytes
    // (Latin-1), without the line end. The password is never in it.
    QStringList commandLog() const;
    void clearCommandLog();

    // Every FTP command with each of its replies, in order, as "COMMAND => REPLY" ("PASS ****" for
    // the password; "(connect) => 220 ..." for the greeting).
    QStringList ftpLog() const;
    void clearFtpLog(); // the command and transfer counts too
    // FTP commands and transfers received so far (over every session, restarts included).
    int ftpCommandCount() const;
    int ftpTransferCount() const;

    // Every call of the web interface's /cgi-bin/ scripts, in order, as NAME or NAME?QUERY (the
    // query as sent, still percent-encoded): xmessage, reloadSettings, reloadUserBouquets,
    // reloadTimerList, admin (admin?command=reboot reboots the receiver right after answering).
    QStringList webCalls() const;
    void clearWebCalls();

    // Files of the receiver, by absolute path in its root.
    bool exists(const QString& path) const;
    QByteArray file(const QString& path) const; // empty when missing
    void setFile(const QString& path, const QByteArray& bytes);

    // Flash partition n (0 or 1) as it stands. "cat /proc/mtd" in the login shell shows the
    // partition table file /dev/mtd/table (write it with setFile to give other sizes).
    QByteArray flash(int n) const;
    // Reboots so far: a line appended to /dev/dbox/fp0.reboots (rb's request) or a reboot through
    // the web interface, after reboot_delay_ms, drops every session, closes every listener, clears
    // /tmp, stays down for reboot_down_ms (or for good) and boots again. A reboot counts once it
    // has gone down.
    int rebootCount() const;
    // Started and not in a reboot.
    bool isUp() const;
    // Waits until n reboots have happened and the receiver is up again (for the harness's tests;
    // a test that drives the program polls rebootCount() from its own loop instead).
    bool waitForReboots(int n, int timeoutMs) const;
    // Waits (at most timeoutMs) until every reboot asked for so far has gone down: its sessions
    // dropped and /tmp cleared, though the receiver may still be down. A check that reads the
    // receiver's files after the program gave up on a lost connection calls it first, or it may
    // read /tmp while the reboot empties it. False when one is still on its way.
    bool settleReboots(int timeoutMs) const;

    // Empty when PowerPC programs run directly in the root (binfmt_misc, qemu-ppc with flag F).
    static QString ppcUnavailableReason();

    // The fault proxy's connections so far (since the start), with their bytes each way, and
    // whether the fault of net_fault has acted.
    std::vector<NetConnection> netConnections() const;
    bool netFaultFired() const;

    // Pieces the fragmenting proxy has sent so far (for the harness's own tests).
    long proxyPiecesSent() const;

    // The root folder as seen from the test (for debugging and special cases).
    QString rootPath() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace qb::sim

// Skips the calling test when the simulator cannot run here, saying why.
#define QB_SIM_REQUIRE()                                                                                     \
    do {                                                                                                     \
        const QString qbSimWhy = ::qb::sim::SimReceiver::unavailableReason();                                \
        if (!qbSimWhy.isEmpty())                                                                             \
            GTEST_SKIP() << "simulated receiver unavailable: " << qbSimWhy.toStdString();                    \
    } while (0)
