#pragma once

#include "core/linesplitter.h"

#include <cstdint>
#include <deque>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

// What the watcher table needs from the program.
struct WatcherHost {
    virtual ~WatcherHost() = default;
    virtual void sendLine(const std::string& text) = 0;    // the telnet WriteLn (answers); may throw
    virtual void logLine(const std::string& line) = 0;     // a received line, password already masked
    virtual void setGauge(int position) = 0;               // wait window gauge
    virtual void setStatusCaption(const std::string&) = 0; // wait window status line LBL1
    virtual std::string loginName() = 0;                   // text of the Login box
    virtual std::string password() = 0;                    // text of the Password box
};

// A shell line that would let its own echo pass for the prompt.
class ShellLineRefused : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// The response watchers of the telnet shell: the state fields the workflows arm and poll, the
// rules every received line runs through (ProcessData), and the accounting of shell lines sent
// against prompts received.
//
// Accounting: when the login ends both counts are 0. Each shell line sent afterwards adds 1 plus
// its embedded line ends and returns the new total as its target; each "QB>" received after the
// login counts one prompt, but only while fewer prompts than lines have come (a stray prompt
// answers nothing and is not counted). A command has finished when promptReached(its target).
class ResponseWatchers {
  public:
    explicit ResponseWatchers(WatcherHost& host) : host_(host) {}

    // --- state fields ---
    bool PromptSeen = false; // the last line or tail held "QB>"
    bool LoginPending = false;
    bool LoginOk = false;
    int LoginStep = 0;         // 1 "login", 2 "Password", 3 send the prompt setting, 4 wait for the result
    int MkfsStep = 0;          // 0 off, 1 wait for "(y,n)", 2 wait for the prompt
    int MountWait = 0;         // flag
    int MountResult = 0;       // 0 no complaint, 1 "busy", 2 "Invalid", 3 "directory"
    int LsWait = 0;            // flag
    int NoUsbDevice = 0;       // flag: "No such file" seen
    int DuWait = 0;            // flag
    std::string DuLine;        // path to look for; replaced by the matching line
    int SfdiskStep = 0;        // 0 off, 1..5 next question, 6 all answered
    int DfState = 0;           // 1 waiting, 2 line found, 0 done with the line, -1 done without it
    std::string DfLine;        // path to look for; replaced by the matching line
    int FlashBackupPhase = 0;  // sv: 1, 2 partitions, 3 done, -1 failure line
    int FlashRestorePhase = 0; // rs: 1..4 RsjX, RsjW, RscX, RscW, 5 done, -1 failure line
    int MbTransferPhase = 0;   // 1 tar running, 2 FTP transfer
    std::uint8_t MbInstallStage = 0;  // 1 "--- CPY", 2 "--- UNC", 3 "--- DONE" awaited; 0 off
    std::uint8_t MbInstallResult = 0; // 1 CPY, 2 UNC, 127 NOINI, 255 ERR (the workflow writes 0, 3)
    bool MbUncSeen = false;           // "--- UNC" came; kept apart, as NOINI may follow in the same piece
    int FakeProgress = 0;
    bool EraseWriteWatch = false;
    int EraseWritePercent = 0;    // last percentage of the current ew phase
    int EraseWritePhase = 0;      // 1 erasing, 2 writing (erase done), 3 written; 0 off
    int EraseFailures = 0;        // ew's erase failure lines (it goes on writing)
    std::string ToolFailure;      // the failure line of ew, sv, rs or un ("*** ..."), empty if none
    bool RebootAnnounced = false; // "--- REBOOT ---" seen
    int ExitStatus = -1;          // the exit-status marker's value; -1 none yet
    std::string ErrorOutput;      // the checked command's last error line ("name: text"), escaped

    // The lines of a captured command, its echo included; the first kMaxCapturedLines only (the
    // commands captured print a few lines, and no answer may grow the program).
    static constexpr std::size_t kMaxCapturedLines = 10000;
    std::vector<std::string> Captured;
    std::size_t CapturedDropped = 0;

    // --- receiving ---
    // One received piece: split into lines, each run through the rules.
    void dataAvailable(std::string_view piece);
    // The connection closed: the unfinished line is logged and dropped. Disarms nothing.
    void connectionClosed();
    // A completed line (or the prompt tail) through all fourteen rules.
    void ProcessData(const std::string& line);
    // A tail without the prompt: only the prompt flag and the tests that answer questions.
    void processTail(const std::string& tail);

    // --- login ---
    // A new connection's login dialogue: LoginStep 1, LoginPending set, counts and splitter reset.
    void startLogin();
    bool loggedIn() const { return loggedIn_; }

    // --- command accounting ---
    // Call before the line goes out: throws ShellLineRefused when, after the login, the text holds
    // "QB>"; otherwise counts the line and returns its target. Answers of the watchers themselves
    // go through WatcherHost::sendLine and are not counted.
    int shellLineSent(const std::string& text);
    // A command followed by the exit-status marker: returns the line to send and sets its target.
    // The marker carries a fresh random token; only a whole line "QBRC=TOKEN:STATUS" of the
    // command's own token counts (the echo of the typed line holds TOKEN":"$qbrc, never that). The
    // command's prompt counts only after its marker, and the counts are brought back in step there,
    // so no printed "QB>" can end or shift the wait.
    std::string markedLineSent(const std::string& command, int& target);
    // A sent line without the marker markedLineSent put behind it (the line itself if none).
    static std::string withoutMarker(const std::string& line);
    // The marker line as the shell prints it for the command with that target ("" if none pending).
    std::string markerLineFor(int target, int status) const;
    bool promptReached(int target) const { return promptsSeen_ >= target; }
    int lastTarget() const { return linesSent_; } // target of the last shell line (WaitPrompt)
    int linesSent() const { return linesSent_; }
    int promptsSeen() const { return promptsSeen_; }

    // --- arming: with the target that shellLineSent gave the line that arms the watcher, before
    // any received piece is handled after that line went out. The command watchers disarm when the
    // prompts reach that target. ---
    void armMkfs(int target);                        // MkfsStep 1
    void armMount(int target);                       // MountResult 0, MountWait 1
    void armLs(int target);                          // NoUsbDevice 0, LsWait 1
    void armDu(const std::string& path, int target); // DuLine path, DuWait 1
    void armSfdisk(int target);                      // SfdiskStep 1
    void armDf(const std::string& path, int target); // DfLine path, DfState 1
    void armMbTransfer(int target);                  // MbTransferPhase 1 (tar)
    // Tools: the start line's target tells a prompt that came back before the tool's end line.
    void armFlashBackup(int target);  // FlashBackupPhase 1 (sv)
    void armFlashRestore(int target); // FlashRestorePhase 1 (rs)
    void armMbInstall(int target);    // MbInstallResult 0, stage 1, FakeProgress 0, MbUncSeen off (un)
    void armEraseWrite(int target);   // EraseWriteWatch, phase 1, percent 0, failures cleared (ew)
    // A command sent with markedLineSent: ExitStatus -1 until its marker's line comes.
    void armExitStatus(int target);
    // Every completed line until the command's prompt goes into Captured (cleared here); the marker
    // line and the line end put before it stay out.
    void armCapture(int target);

    // The started tool's prompt came back before its end line (or failure line): it could not
    // start, or it died.
    bool toolPromptEarly() const { return toolTarget_ > 0 && !toolEnded_ && promptReached(toolTarget_); }
    bool toolEnded() const { return toolEnded_; }

    // The received line as it goes to the log: every occurrence of the password masked.
    std::string masked(const std::string& line);

  private:
    struct Marked {
        int target;
        std::string token;
        bool arrived;
    };
    int countPrompts(const std::string& line);
    bool takeMarker(const std::string& line);
    bool disarmNow(const std::string& line, int target) const;
    void answerLogin(const std::string& line);
    void answerMkfs(const std::string& line);
    void answerSfdisk(const std::string& line);
    bool phaseEnded(const std::string& line, std::size_t tagPos, std::size_t tagLength);
    bool ruleFlashBackup(const std::string& line);
    bool ruleFlashRestore(const std::string& line);
    void ruleMbTransfer(const std::string& line);
    void ruleMbInstall(const std::string& line);
    void ruleEraseWrite(const std::string& line);
    void loginEnded();
    void toolStarted(int target);

    WatcherHost& host_;
    LineSplitter splitter_;
    bool loggedIn_ = false;
    int linesSent_ = 0;
    int promptsSeen_ = 0;

    int mkfsTarget_ = 0;
    int mountTarget_ = 0;
    int lsTarget_ = 0;
    int duTarget_ = 0;
    int sfdiskTarget_ = 0;
    int dfTarget_ = 0;
    int mbTransferTarget_ = 0;
    int exitTarget_ = 0;
    bool exitWatch_ = false;
    int captureTarget_ = 0;
    bool captureWatch_ = false;
    bool captureMarked_ = false;
    int toolTarget_ = 0;
    bool toolEnded_ = false;
    std::deque<Marked> marked_; // marked lines whose prompt has not come, oldest first
    std::mt19937_64 random_{std::random_device{}()};
};

} // namespace qb
