#pragma once

#include "archive/ktZip.h"
#include "core/imagefile.h"
#include "core/links.h"
#include "core/locale.h"
#include "core/recent.h"
#include "core/watchers.h"
#include "form1_ui.h"
#include "platform/ftp.h"
#include "platform/telnet.h"

#include <QThread>

#include <atomic>
#include <functional>
#include <optional>

#include <QMainWindow>
#include <QString>
#include <QStringList>

// The main window: every workflow of the program is a method of this class; its definition is
// split over one source file per area (main_*.cpp).
class TForm1 : public QMainWindow, public Form1Controls, private qb::WatcherHost {
    Q_OBJECT
  public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // --- the program's data folder (beside the executable; QB_HOME overrides it) ---
    static QString DataFolder();
    static QString DataPath(const QString& name);

    // --- start-up, INI file, language texts (main_startup.cpp) ---
    qb::LocaleTable Texts;
    QString LanguageName;
    bool HelpWarned = false;
    QString IniVersion;
    bool EndRequested = false; // start-up failed: the program ends when the message loop starts
    bool Shown = false;        // the start-up sequence runs on the first show only
    bool SettingsFromReceiver = true;
    QString SettingsSource;
    QString SettingsFolder;
    QString ImageFolder;
    QString BackupFolder;
    QString SettingsDialogFolder;
    QString PluginFolder;

    QString GetStr(int n) const { return n >= 0 && n <= 0xFFFF ? Texts.text(uint16_t(n)) : QString(); }
    void FormShow();
    void InitLocale();
    bool LoadLocale();
    void LOAD_INI();
    bool SAVE_INI();
    bool FormCloseQuery();
    void LinguaComboBoxChange();
    void EndApplication();
    void ConnectStartupHandlers();

    // --- recent images list ---
    qb::RecentList RecentPaths;
    void FirmRecenti(const QString& path, bool add);
    void LB_recentMouseDown(Qt::MouseButton button, const QPoint& globalPos);
    void Cancella1Click();
    void Aprilacartelladiorigine1Click();

    // --- log ---
    // A line for the log window. The window takes the waiting lines together when events are next
    // handled (one append of many lines costs about what one line costs alone); FlushLog hands them
    // over at once, also the ones logged before the window existed.
    void QbDebug(const QString& line);
    void FlushLog();
    QStringList PendingLog;
    QTimer* LogFlush = nullptr;

    // --- captions, About page and wait windows (main_labels.cpp) ---
    // Sets the 65 captions and DescLabel from the language texts, then forgets the multiboot device.
    void INIT_TEXT_LABELS();
    // Forgets the multiboot device: MountPoint, free space, the image lists and their buttons.
    void ResetMOUNTPOINT();
    // Shows the About page.
    void AboutPanelClick();
    // The wait window as a progress window: caption and status line from texts, gauge at 0 (and its
    // percentage label when withLabel), shown without waiting. WaitProgressClose closes it and
    // hides the gauge and its label again.
    void WaitProgressShow(int captionText, int statusText, bool withLabel = false);
    void WaitProgressClose();
    // The wait window as a name dialog: the name as typed (at most 16 characters), after OK.
    QString WaitAskName(int captionText, int statusText, const QString& proposed);
    // The wait window as the USB stick device choice: 0 "disc", 1 "part1" (the choice stays for
    // the next time). Only the status line is set from a text; the caption stays as it was.
    int WaitAskDevice(const QString& status);

    // --- multiboot state (forgotten by ResetMOUNTPOINT) ---
    QString MountPoint;   // "/mnt/usb" or "/hdd"; '' = no device known
    QString MountDevice;  // "usb stick" or "hard disk"; kept when MountPoint is forgotten
    int RunningImage = 0; // menu entry the receiver runs (0 the flash entry)
    int BootImage = 0;    // default boot entry
    int ImageCount = 0;   // menu entries, the flash entry included
    int TextAlign = 0;    // the plugin's values, read and written back unchanged
    int MenuColor = 0;

    // --- multiboot device, plugin install and boot menu file (main_multiboot.cpp) ---
    void SB_MultibootClick();
    void MB_RefreshSBClick();
    void MbImagesTimerTimer();
    // The detection in a connection of its own: "/mnt/usb", "/hdd" or "***". Fills the lists and
    // the state but MountPoint and MountDevice; throws when a step fails (connection closed).
    QString GETmountPoint();
    // Writes the boot menu file from the lists and puts it in place on MountPoint (uploaded under
    // a temporary name, then moved over the old one). Needs an open connection; throws on failure,
    // the receiver's file then unchanged.
    void PrepareAndWriteLcdmenuConf(int DefaultEntry, int EntryCount, int TextAlign, int MenuColor);
    void InstallBootcarrelClick();
    // Unmounts the stick and mounts its whole device or else its first partition on /mnt/usb:
    // "disc", "part1" or "***". ConnectionOpen false: in a connection of its own.
    QString MOUNT_USB_STICK(bool ConnectionOpen);
    // Unmounts the stick's first partition and, unless that is busy, its whole device.
    void SMONTA_USB_STICK();
    void ConnectMultibootHandlers(); // called once by the constructor
    // Longest wait for a mount, umount or device check.
    static constexpr int kMountLimitMs = 60 * 1000;
    int MountLimitMs = kMountLimitMs; // tests shorten it

    // --- USB stick, plugin removal and restarts (main_usb.cpp) ---
    void SpeedButton1Click();
    void SpeedButton2Click();
    void RIAVVIA();
    // Opens and closes its own connection: call it with none open. Shows its own closing message.
    void RIAVVIASOFT();
    void MountUsbStickClick();
    void FormatUsbStickClick();
    void RemoveBootcarrelClick();
    void ConnectUsbHandlers(); // called once, by ConnectMultibootHandlers
    // After rb exited the receiver must be gone within this long; the shell is then asked once
    // more, and an answer within RebootProbeMs means it did not restart.
    int RebootSettleMs = 5000;
    int RebootProbeMs = 5000;
    // Longest waits for the restart request and for each step of the stick's format.
    static constexpr int kRestartRequestLimitMs = 30 * 1000;
    static constexpr int kFormatStepLimitMs = 15 * 60 * 1000;
    int RestartRequestLimitMs = kRestartRequestLimitMs; // tests shorten both
    int FormatStepLimitMs = kFormatStepLimitMs;

    // --- wait window (gauge GA, status line LBL1) as the watchers move them ---
    void SetWaitGauge(int position);
    void SetWaitStatus(const QString& text);

    // --- receiver connection (main_connection.cpp) ---
    qb::FtpClient IdFTP1;
    QString TempFolder;
    bool FtpConnected = false;
    bool FtpProgress = false;
    qint64 TransferTotal = 0;
    QStringList RemoteList;
    // The last GetRemoteDirLIST could not list its folder (a folder that is not there is no failure).
    bool RemoteListFailed = false;
    // ... because its answer passed the listing's bound (the FTP connection went with it).
    bool RemoteListTooLong = false;
    qint64 FreeSpaceKb = 0;

    QString ReceiverAddress() const; // throws ReceiverError when the address is not acceptable
    void InitFtp();
    // An idle FTP session gets a NOOP after this long (busybox ftpd drops one after two minutes,
    // while a long shell step, an unpack or a tar, keeps the session unused).
    int FtpKeepAliveMs = 45000;
    QTimer* FtpKeepAlive = nullptr;
    void FtpKeepAliveTimer();
    bool TempDirAndConnect(int mode);
    void CloseConnection();
    // The size of a file of the receiver: the FTP server's SIZE answer, else the shell's count;
    // -1 when neither tells it.
    qint64 ReceiverFileSize(const QString& remote);
    // The FTP and the telnet login ended for a restart, the local temporary folder and the window
    // left as they are; never throws.
    void DropLogins();
    bool TEMP_DIR(bool create);
    bool FTPConnect();
    void IdFTP1Connected();
    void IdFTP1Disconnected();
    void IdFTP1Work(qint64 count);
    void SetPercento(int n);
    void MB_SetPercento(int n);
    void GetRemoteDirLIST(const QString& path);
    // GetRemoteDirLIST for a decision: a listing that failed throws.
    void listOrThrow(const QString& path);
    // The detection after a failure whose box was shown: when it fails too, the page shows the
    // refresh button and the log says why, without a second box.
    void DetectAfterFailure();
    bool QuietDetect = false;
    bool RemoteListHas(const QString& name) const;
    // '' when df's answer names no such path; a lost connection, or no answer in time, throws.
    QString MB_FREE_SPACE(const QString& path);
    // Saves a carried tool into the temporary folder, uploads it and makes it executable; returns the local
    // copy.
    QString InstallTool(const QString& resource, const QString& localName, const QString& remotePath);
    // The transfer check of every upload and download: the receiver's count of the file (SIZE,
    // or the shell where the server has none) must be the PC's before anything uses it. A
    // mismatch throws TransferBroke. A download is bounded before it starts by the SIZE answer
    // and in any case by ceiling (its kind's largest size); past it the partial file goes.
    void PutChecked(const QString& local, const QString& remote);
    // known: the SIZE answer just asked for (-1: none, asked here).
    void GetChecked(const QString& remote, const QString& local, qint64 ceiling, qint64 known = -1);
    void CheckReceiverCount(const QString& remote, qint64 bytes, qint64 known, bool upload);
    // A started tool (sv, rs) has the shell: no count can be asked of it meanwhile.
    bool ToolHoldsShell = false;
    // Largest sizes of the downloads by kind (far above real ones).
    static constexpr qint64 kSettingsFileCeiling = 64LL * 1024 * 1024;
    static constexpr qint64 kSmallFileCeiling = 4LL * 1024 * 1024; // Image.info, rcS, lcdmenu.conf
    // chmod 755 of a file on the receiver through the shell, in one checked line that first makes
    // sure the path is a regular file and no link (SITE CHMOD follows a link, and busybox ftpd has
    // no SITE). Throws ReceiverError naming the path when the status is not 0.
    void ChmodExecutable(const QString& remotePath);
    // Makes each path absent or a regular file before the program writes there: a link, folder or
    // device in its place (a crafted image or archive) is removed without following it. Throws
    // ReceiverError when the receiver could not do it.
    void ClearWriteTargets(const QStringList& remotePaths);

    static int TransferPercent(qint64 count, qint64 total);
    static QString GroupedNumber(double value);
    static bool SafeRemoteName(const QString& name);
    static constexpr int kQueryLimitMs = 60 * 1000;
    int QueryLimitMs = kQueryLimitMs; // tests shorten it

    // --- telnet shell and response watchers (main_telnet.cpp) ---
    qb::TelnetClient IdTelnet1;
    std::atomic<bool> TelnetConnected{false};
    std::atomic<bool> TelnetWasConnected{false}; // a connection came since the login began
    qb::ResponseWatchers Watch{*this};

    void InitTelnet();
    // Never throws: 0 logged in, 1 no connection, 2 login refused, 3 the login dialogue did not
    // come to an end within LoginLimitMs, 4 the connection was lost during the login.
    int TELNETConnect();
    // One connect to Host on a ConnectThread, polled every 10 ms up to polls times or until giveUp();
    // a connect still pending then is abandoned, so no connection is left behind. No login.
    bool TelnetConnectAttempt(int polls, const std::function<bool()>& giveUp);
    void IdTelnet1Connected();
    void IdTelnet1Disconnected();
    void IdTelnet1DataAvailable(const QByteArray& buffer);
    void ProcessData(const std::string& line);
    bool WaitPrompt(int limit);
    // Sends one shell line and returns the prompt count that marks its end. Marked: followed by the
    // exit-status marker, so nothing the command prints can pass for its prompt or its status.
    int ShellLine(const QString& text, bool marked = false);
    // How long a command may take before its silence counts as a dead link. Short: a mv or rm of
    // one file, cat, echo, test, chmod, mkdir, a web call through wget answer in milliseconds.
    // Long: an rm -rf of an image folder, cp -a, tar, du, dd, mkfs may run for minutes on a
    // 200 MHz receiver writing to a USB 1.1 stick.
    enum class Span { Short, Long };
    static constexpr int kShortCommandLimitMs = 60 * 1000;
    static constexpr int kLongCommandLimitMs = 15 * 60 * 1000;
    int ShortCommandLimitMs = kShortCommandLimitMs; // tests shorten both
    int LongCommandLimitMs = kLongCommandLimitMs;
    int CommandLimitMs(Span span) const {
        return span == Span::Long ? LongCommandLimitMs : ShortCommandLimitMs;
    }
    // Waits for the prompts to reach target; throws ReceiverError saying the link went silent when
    // span's limit passes first, ConnectionLost when the connection drops.
    void AwaitPrompt(int target, Span span, const QString& command);
    // Runs a command: sends it and waits for its own prompt.
    void RunCommand(const QString& text, Span span = Span::Short);
    // Waits until done() holds (true) or limitMs passes (false); throws ConnectionLost at once when
    // the connection drops. done() is looked at as soon as each received piece has been handled,
    // and at least every sleepMs.
    bool PollUntil(const std::function<bool()>& done, int limitMs, int sleepMs);
    // Closes the shell connection after a command that got no answer within its limit.
    void GiveUpShell(const QString& what);
    // The same, with a ReceiverError naming what when limitMs passes (the shell then given up).
    void WaitUntil(const std::function<bool()>& done, int limitMs, int sleepMs, const QString& what);
    // How the last telnet connection ended, for a message: "the connection ... was lost." or, when
    // nothing answered any more, that it went silent and what to check.
    QString LostDuring() const;
    // '' or, when the telnet link went silent, the sentence that says so.
    QString SilentNote() const;

    // Runs a command whose success matters and returns its exit status: the command followed by the
    // exit-status marker, read by its watcher. Throws ReceiverError when the prompt returns without
    // the marker, ConnectionLost when the connection drops.
    int RunChecked(const QString& command, Span span = Span::Short);
    // Why the receiver says the last tool or checked command failed, for a box's Detail: the tool's
    // failure line, else the command's last error line (masked and escaped); empty if none.
    QString ReceiverReason() const;
    // Runs a command and returns the lines it printed (its echo included) up to its prompt.
    std::vector<std::string> RunCaptured(const QString& command, Span span = Span::Short);

    // A started tool followed through its lines (sv, rs, un, tar, ew): one bounded wait for all.
    enum class ToolEnd { Done, Failed, PromptEarly, ConnectionLost, Quiet };
    struct ToolWatch {
        std::function<bool()> done;       // the awaited phase end (or stage) has been seen
        std::function<bool()> failed;     // the tool's failure line has been seen (may be empty)
        std::function<long()> activity;   // changes whenever the tool shows life (percentage, phase)
        std::function<void()> show;       // moves the display after each round (may be empty)
        int startTarget = 0;              // the start line's target: its prompt back means the tool ended
        int quietLimitMs = 2 * 60 * 1000; // no sign of life this long ends the wait
        int sleepMs = 10;                 // longest time between two looks; each received piece wakes it
    };
    // Never throws for the tool's own outcomes: the caller words the message for its workflow.
    ToolEnd FollowTool(const ToolWatch& watch);

    // The fixed waits and poll counts of the connection and the flash's restart (polls of kPollMs).
    static constexpr int kPollMs = 10;
    static constexpr int kConnectPolls = 401;       // a new connection
    static constexpr int kReconnectPolls = 201;     // each attempt after the flash
    static constexpr int kSettlePolls = 101;        // after the disconnect, and after the probe connection
    static constexpr int kSettingsSettlePolls = 31; // after the settings were put back
    // Handles events for polls x kPollMs, neither less nor (beyond one event's handling) more.
    void Settle(int polls);
    std::function<void(int polls)> TestSettling; // told as each Settle starts (the benchmark's trace)

    // Longest wait for the login dialogue.
    static constexpr int kLoginLimitMs = 20 * 1000;
    int LoginLimitMs = kLoginLimitMs;

    // --- channel settings (main_settings.cpp) ---
    // Receiver to PC folder (emptied first); throws when a listing or a download fails.
    void BACKUP_SETTINGS(const QString& folder, QProgressBar* bar, QLabel* percentLabel, bool withTimers);
    // PC folder to the receiver below root, then (unless noReload) the receiver reloads it. Each
    // kind of file (bouquets, services, each other file) replaces the receiver's only when all its
    // files arrived, so every settings file there holds its old or its new bytes. Returns the files
    // that did not go back (a failed upload was reported already; the rest went on). A lost
    // connection throws SettingsNotBack at once; what fails once the lists are back goes into
    // SettingsWarning.
    QStringList RESTORE_SETTINGS(const QString& folder, const QString& root, QProgressBar* bar,
                                 QLabel* percentLabel, QLabel* statusLabel, bool withTimers, bool noReload,
                                 bool allFiles);
    // The end of a message naming the files RESTORE_SETTINGS could not send.
    static QString NotSentText(const QStringList& names);
    // What went wrong after the last RESTORE_SETTINGS had put the lists back (the old lists not all
    // removed, the reload): a warning line for the end message; '' when nothing.
    QString SettingsWarning;
    // The receiver's settings the last BACKUP_SETTINGS passed over: names it cannot carry (control
    // characters) and entries that are no files (a folder named like a list), as the log shows them.
    QStringList SettingsSkipped;
    QStringList RemoteListRefused; // names of the last ListSettingsFolder that no local file can take
    // Shell lines of at most a few hundred characters: parts joined by joint, each line after head.
    static QStringList ShellChunks(const QStringList& parts, const QString& joint,
                                   const QString& head = QString());
    void SB_SETTINGS1Click();
    void SB_SETTINGS2Click();
    void SB_SETTINGSDIRClick();
    void SB_ScegliSettingsClick();
    void SB_FlashClick();
    void CopiaSettingsCheckBoxClick();
    void SB_configureClick();
    void SB_inviaSettingsClick();
    void SB_riceviSettingsClick();
    void ConnectSettingsHandlers(); // called once by the constructor
    // Longest wait for the receiver's reloadSettings.
    static constexpr int kReloadLimitMs = 5 * 60 * 1000;
    int ReloadLimitMs = kReloadLimitMs; // tests shorten it

    // --- flash image (main_flash.cpp) ---
    int ElapsedSeconds = 0; // seconds since the flash was confirmed (Timer1)
    void DragDropPanel1FileDropped(const QString& filename);
    bool DragDropPanel1DragOver(QObject* source);
    void DragDropPanel1DragDrop(QObject* source);
    void Timer1Timer();
    void flashtimerTimer();
    void ConnectFlashHandlers(); // called once by the constructor
    // ew silent this long ends the flash with an error; its restart announcement is awaited this long.
    static constexpr int kEwQuietLimitMs = 2 * 60 * 1000;
    int EwQuietLimitMs = kEwQuietLimitMs; // tests scale it down
    static constexpr int kRebootAnnounceLimitMs = 60 * 1000;
    // A reconnect counts as the restarted receiver once the receiver was seen down, or after this long.
    int RestartSeenLimitMs = 90 * 1000;

    // --- help line, help pages, links, update check (main_help.cpp) ---
    qb::PublisherLinks Links;
    QString OnlineVersion;         // the version text of the last update check ("v2.0" after a failed one)
    int UpdateLimitMs = 10 * 1000; // the update check gives up after this long
    void ConnectHelpHandlers();    // called once by the constructor
    void HelpLineMouseMove(const QString& control);
    void HelpButt_flashClick();
    void HelpButt_multibootClick();
    void HelpButt_configClick();
    void No_Help_File();
    void LABEL_URLMouseMove();
    void LABEL_URLMouseLeave();
    void LABEL_URLClick();
    void IMAGE_tlineClick();
    void Image2Click();
    void Label1Click();
    void SB_checkupdateClick();
    bool eventFilter(QObject* watched, QEvent* event) override;

    // --- flash backup and restore (main_flashbackup.cpp) ---
    qb::TZip Zip1;
    qb::TUnZip UnZip1;
    QString SaveDialogFileName; // the file chosen in the last confirmed SaveImageDialog
    bool SaveImageDialog(const QString& FileName);
    void SB_flashBackupClick();
    void Zip1Progress(qb::ArchiveComponent* Sender, std::int16_t AProgress);
    void Flash_Restore(const QString& Path);
    void ConnectFlashBackupHandlers(); // called once by the constructor
    // --- multiboot image backup and restore (main_mbbackup.cpp) ---
    void SBbackupClick();
    // Called by the install page's classification for a multiboot backup archive.
    void Multiboot_Restore(const QString& FileName);
    void ConnectMbBackupHandlers(); // called once by the constructor

    // sv or rs silent this long ends the workflow with an error.
    int FlashToolQuietLimitMs = 2 * 60 * 1000;

    // --- multiboot image lists and their operations (main_mblist.cpp) ---
    QListWidget* LastClickedList = nullptr; // LB_img or LB_inflash; none before the first click
    void LB_imgMouseDown(QListWidget* list, const QPoint& pos);
    void LB_imgClick(QListWidget* list);
    void SBrimuoviClick();
    void MB_DeleteImage(int k);
    void SBrinominaClick();
    void SBbootClick();
    void SB_imageSizeClick();
    void ConnectListHandlers(); // called once by the constructor
    // The lists came whole from the boot menu file: the flash entry and ImageCount - 1 images.
    bool MB_ListsWhole() const;
    // The connection was lost while the boot menu file was being replaced: says so, then the page
    // detects the device again to show what the menu holds (the caller's connection is closed).
    void MenuUnknownDetectAgain(const std::exception& e);

    // --- multiboot install (main_install.cpp) ---
    bool SkipSettingsCopy = false; // the image has no var_init: no settings copy into it
    // The open button of both pages: an image or a backup for the flash page (SB_FlashOpenImage)
    // or the install page (SB_MBopenImage).
    void SB_MBopenImageClick(QObject* sender);
    void DragDropPanel2FileDropped(const QString& filename);
    void MB_chkboxCOPYClick();
    void MBFlashTimerTimer();
    void TaroccoTimer1Timer();
    void ConnectInstallHandlers(); // called once by the constructor
    // The folder number of a new image, ImageCount - 1; throws ReceiverError when the boot menu
    // gave no flash entry (the lists and ImageCount then do not describe the device).
    int MB_NewFolderNumber() const;
    // Adds name as the last image to LB_img and the boot menu file, as the default entry when
    // makeDefault. Needs an open connection. When the file cannot be written, the lists and the
    // fields are as before and the error leaves.
    void MB_AddBootEntry(const QString& name, bool makeDefault);
    // Image.info of an image folder (dir ends in "/"): written here and sent by FTP, so no
    // character of the name ever meets the receiver's shell.
    void MB_WriteImageInfo(const QString& dir, const QString& name);
    // The settings folder's channel settings into the image folder dir (ends in "/"), all files,
    // no reload; returns the files that did not reach it.
    QStringList MB_CopySettingsIntoImage(const QString& dir);
    // The folder that holds the channel settings an install copies from the receiver.
    static QString InstallSettingsFolder();
    // un silent this long ends the install (a copy of a large image to a slow stick says nothing
    // for minutes).
    int UnQuietLimitMs = 10 * 60 * 1000;

  private:
    void OpenHelpPage(const QString& page);
    void OpenAddress(const QString& address);
    // The plugin install itself (the detection hands over to it with its own connection closed).
    void PluginInstall();
    // The first line of the receiver's root "Image.info", none when the root holds none (the flash
    // image runs). Needs an open connection; a failed listing or download throws.
    std::optional<QString> RootImageInfoLine();
    // The menu entry the receiver runs right now, by the lists' names (0 the flash entry); -1 when
    // a multiboot image runs that the lists do not name. A restart since the detection may have
    // changed it, so a step that deletes asks the receiver, not RunningImage.
    int ReceiverRunningImage();
    // One mount or umount line with its exit status, the mount watcher armed: 0 when it succeeded,
    // else its MountResult (1 busy, 2 "Invalid", 3 "directory") or kMountFailedOtherwise.
    int MountCommand(const QString& line);
    static constexpr int kMountFailedOtherwise = 4;
    // A command followed by the exit-status marker, arm() arming its watchers with the line's
    // target: its exit status, or none when the prompt did not come within limitMs (its watchers
    // then disarmed). Throws ConnectionLost, and ReceiverError when the prompt came without status.
    std::optional<int> CheckedWithin(const QString& command, int limitMs,
                                     const std::function<void(int)>& arm = {});
    // Where the stick's device or a partition of it is mounted ("/dev/sda1 on /hdd"), as the
    // receiver's /proc/mounts says; throws WordedError when it cannot be told.
    QStringList StickMountedAt();
    static constexpr const char* kMountedTag = "QBMOUNTED";
    // False when the shell answers nothing within limitMs; throws ConnectionLost.
    bool ShellAnswers(int limitMs);
    // The connection's close, then the error, else the warning (the end could not be seen), else the
    // notice.
    void RestartEnd(const QString& failure, const QString& notice, const QString& warning = QString());
    // After the connection broke or went silent at a restart request, looking for at most windowMs:
    // the receiver went down (restarted set), still answers (the request never arrived: failure),
    // or cannot be told (warning).
    void ConfirmRestart(int windowMs, bool& restarted, QString& failure, QString& warning);
    static constexpr int kRestartProbeMs = 3000; // one look at the receiver's telnet port (slow links)
    void MbClosingSteps(const QString& message);
    QStringList ListSettingsFolder(const QString& path);
    void SettingsDisplayStep(int& p, int value, QProgressBar* bar, QLabel* percentLabel);
    void FlashDroppedFile(const QString& filename);
    void FlashImage(const QString& path, const QString& name, qint64 size, qb::CramfsCrc crc);
    // Follows ew up to a phase; false when the program lost sight of it (the connection went, or
    // nothing came for the quiet limit): ew goes on without it. EwLostSight then says how.
    bool FollowEw(int untilPhase, int startTarget);
    QString EwLostSight;
    void WaitRebootAnnouncement(int startTarget);
    // Back: the receiver was seen down and answers again. NeverDown: it answered all along, for
    // RestartSeenLimitMs. Aborted: the user gave up.
    enum class Restart { Back, NeverDown, Aborted };
    Restart WaitRestartedReceiver();
    QString NoticeCommand(int timeoutSeconds, const QString& body, bool trailingCr);
    QString EwFailureMessage(const QString& what) const;
    QString ElapsedText() const;
    void EndBlink();
    void StepBegin(QLabel* label, QLabel* image);
    void StepDone(QLabel* label, QLabel* image);
    void StepFailed(QLabel* image);
    bool InstallDroppedFile(const QString& filename);
    bool MB_InstallImage(const QString& path, const QString& fileName, qint64 size);
    void InstallClosingSteps();
    bool RemoveInstallLeftovers(int folder, bool withFolder);
    bool LeftoversMounted = false; // the last clean-up found the squashfs still mounted on sqshdir
    // The end message's last sentence after a clean-up: what is left on the device.
    QString InstallLeftoversText(const QString& folderShown, bool clean) const;
    // Whether the receiver's boot menu file, as it stands, lists name as one image more than the
    // lists have; none when it cannot be read.
    std::optional<bool> MB_ReceiverMenuHasNewImage(const QString& name);
    bool InstallDetectAgain = false; // the install ended not knowing what the boot menu holds
    void FlashBackup(const QString& archive, bool olderArchive);
    void FlashRestore(const QString& path);
    void FollowFlashTool(bool restore, int untilPhase, int startTarget);
    // The program lost sight of rs after the flag file: it follows the receiver's restart and ends
    // with what to check (a warning box), or with an error when the receiver never went down.
    void FollowRestoreRestart(const QString& what, const QString& detail);
    void FetchPartitionImage(const QString& remote, const QString& local, qint64 nominal, qint64 ceiling);
    void SendPartitionImage(const QString& local, const QString& remote, qint64 nominal);
    void FlashBackupEndSteps();
    int LastZipProgress = -1;
    void MbBackup(int k, const QString& name, bool& olderArchive);
    void MbRestore(const QString& fileName, const QString& name, qint64 V);
    int FreeKb(const QString& path);    // -1 when df does not name it
    int RunTar(const QString& command); // exit status; the members shown in the wait window

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    // What the watcher rules act on: the telnet connection, the log, the wait window, the login.
    void sendLine(const std::string& text) override;
    void logLine(const std::string& line) override;
    void setGauge(int position) override;
    void setStatusCaption(const std::string& text) override;
    std::string loginName() override;
    std::string password() override;
};

// Performs only the blocking telnet connect, at lower priority, while the user-interface thread polls.
class ConnectThread : public QThread {
  public:
    explicit ConnectThread(qb::TelnetClient& client) : Client(client) {}
    // The connect itself; an exception from it ends the thread without a report.
    void Execute();

  protected:
    void run() override { Execute(); }

  private:
    qb::TelnetClient& Client;
};

extern TForm1* Form1;

// The line break inside a message box.
inline const QString CR = QStringLiteral("\n");
