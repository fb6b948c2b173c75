#include "core/watchers.h"

#include "core/clean_strtoint.h"

#include <cctype>

namespace qb {

namespace {

const std::string Prompt = "QB>";
const std::string PasswordMask = "<hidden>";

bool holds(const std::string& line, const std::string& text) {
    return line.find(text) != std::string::npos;
}

// A "QB>" that is the shell's prompt, not the echo of PS1="QB>": the shell may print its banner
// in the middle of that echo, leaving a line that holds QB>" without PS1.
bool holdsBarePrompt(const std::string& line) {
    // A prompt counts when the line ends after it or anything but a quote follows. QB>" alone
    // gives false, while QB>" and a later plain QB> in the same line give true, because the search
    // goes on.
    for (std::size_t p = line.find(Prompt); p != std::string::npos; p = line.find(Prompt, p + 1))
        if (p + Prompt.size() >= line.size() || line[p + Prompt.size()] != '"') return true;
    return false;
}

const std::string ExitMarker = "QBRC=";

// The line without the blanks around it (the LF of CR LF leaves one in front).
std::string trimmed(const std::string& line) {
    const std::size_t b = line.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    return line.substr(b, line.find_last_not_of(' ') + 1 - b);
}

bool blank(const std::string& line) {
    return line.find_first_not_of(' ') == std::string::npos;
}

// The status of a marker line "QBRC=TOKEN:DIGITS" (whole line) for that token, or -1.
int markerStatus(const std::string& line, const std::string& token) {
    const std::string t = trimmed(line);
    const std::string head = ExitMarker + token + ":";
    if (t.size() <= head.size() || t.size() > head.size() + 3 || t.compare(0, head.size(), head) != 0)
        return -1;
    int v = 0;
    for (std::size_t i = head.size(); i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') return -1;
        v = v * 10 + (t[i] - '0');
    }
    return v;
}

// A line a receiver tool prints in its own format (un's step lines, a failure line): the whole
// line, so a printed name that holds the text is never one.
bool isToolLine(const std::string& line, const char* text) {
    return trimmed(line) == text;
}
bool startsToolLine(const std::string& line, const char* text) {
    return trimmed(line).rfind(text, 0) == 0;
}

// A command's own error line, "name: text" (busybox's form); never the echo of the typed line.
bool isErrorLine(const std::string& line) {
    const std::string t = trimmed(line);
    std::size_t i = 0;
    while (i < t.size() &&
           (std::isalnum(static_cast<unsigned char>(t[i])) || t[i] == '_' || t[i] == '.' || t[i] == '-'))
        ++i;
    return i > 0 && i + 1 < t.size() && t[i] == ':' && t[i + 1] == ' ' && !holds(t, "\":\"$qbrc");
}

// A received line as a message may quote it: "QB>" shown escaped (control bytes are blanks here).
std::string escapedText(const std::string& line) {
    std::string out = trimmed(line);
    for (std::size_t p = out.find(Prompt); p != std::string::npos; p = out.find(Prompt, p))
        out.replace(p + 2, 1, "\\x3E");
    return out.substr(0, 200);
}

// The progress field: up to 3 characters after the tag.
std::string fieldAfter(const std::string& line, std::size_t tagPos, std::size_t tagLength) {
    return line.substr(tagPos + tagLength, 3);
}

// A tool's failure line: a line of its own that starts with "*** ".
bool isFailureLine(const std::string& line) {
    return startsToolLine(line, "*** ");
}

} // namespace

void ResponseWatchers::dataAvailable(std::string_view piece) {
    for (const auto& out : splitter_.feed(piece)) {
        if (out.kind == LineSplitter::Kind::Tail)
            processTail(out.text);
        else
            ProcessData(out.text);
    }
}

void ResponseWatchers::connectionClosed() {
    std::string rest = splitter_.close();
    // A remainder of blanks only is not worth a log line.
    if (rest.find_first_not_of(' ') != std::string::npos) host_.logLine(masked(rest));
}

std::string ResponseWatchers::masked(const std::string& line) {
    const std::string pw = host_.password();
    // An empty text is found at every position without moving the search on, so the loop below
    // would not end.
    if (pw.empty()) return line;
    std::string out;
    std::size_t from = 0;
    for (std::size_t p; (p = line.find(pw, from)) != std::string::npos; from = p + pw.size())
        out.append(line, from, p - from).append(PasswordMask);
    out.append(line, from, std::string::npos);
    return out;
}

int ResponseWatchers::countPrompts(const std::string& line) {
    int found = 0;
    for (std::size_t p = line.find(Prompt); p != std::string::npos;
         p = line.find(Prompt, p + Prompt.size())) {
        ++found;
        // a prompt with no line outstanding answers nothing
        if (!loggedIn_ || promptsSeen_ >= linesSent_) continue;
        if (!marked_.empty() && promptsSeen_ + 1 >= marked_.front().target) {
            // a marked line's prompt counts only after its marker
            if (!marked_.front().arrived) continue;
            promptsSeen_ = marked_.front().target;
            marked_.pop_front();
        } else {
            ++promptsSeen_;
        }
    }
    return found;
}

// Relies on countPrompts having run for the same line, so the prompt that finishes the command
// also disarms its watcher.
bool ResponseWatchers::disarmNow(const std::string& line, int target) const {
    return holds(line, Prompt) && promptReached(target);
}

void ResponseWatchers::ProcessData(const std::string& line) {
    // the exit-status marker of a marked line: kept out of the log and out of every rule
    if (takeMarker(line)) {
        PromptSeen = false;
        return;
    }

    // 1: log
    host_.logLine(masked(line));

    // 2: prompt
    PromptSeen = countPrompts(line) > 0;

    if (exitWatch_ && isErrorLine(line)) ErrorOutput = escapedText(masked(line));

    // a captured command's output, before any rule can end the line's way
    if (captureWatch_) {
        // a marked command's output is whole up to its marker, printed prompts and all
        if (holds(line, Prompt) && !captureMarked_) {
        } else if (Captured.size() < kMaxCapturedLines) {
            Captured.push_back(line);
        } else {
            ++CapturedDropped;
        }
        if (disarmNow(line, captureTarget_)) captureWatch_ = false;
    }

    // 3: login
    if (LoginPending) answerLogin(line);

    // 4: mkfs question (a run without the question disarms at its prompt too)
    if (MkfsStep > 0) {
        if (MkfsStep == 1) answerMkfs(line);
        if (disarmNow(line, mkfsTarget_)) MkfsStep = 0;
    }

    // 5: mount and unmount
    if (MountWait > 0) {
        if (holds(line, "busy")) MountResult = 1;
        if (holds(line, "Invalid")) MountResult = 2;
        if (holds(line, "directory")) MountResult = 3;
        if (disarmNow(line, mountTarget_)) MountWait = 0;
    }

    // 6: device check
    if (LsWait > 0) {
        if (holds(line, "No such file")) NoUsbDevice = 1;
        if (disarmNow(line, lsTarget_)) LsWait = 0;
    }

    // 7: du (its own echo holds "-s")
    if (DuWait > 0) {
        if (!DuLine.empty() && holds(line, DuLine) && !holds(line, "-s")) DuLine = line;
        if (disarmNow(line, duTarget_)) DuWait = 0;
    }

    // 8: sfdisk questions
    if (SfdiskStep > 0) {
        answerSfdisk(line);
        if (disarmNow(line, sfdiskTarget_)) SfdiskStep = 0;
    }

    // 9: df
    if (DfState == 1 || DfState == 2) {
        if (DfState == 1 && !DfLine.empty() && holds(line, DfLine) && holds(line, "%")) {
            DfLine = line;
            DfState = 2;
        }
        if (disarmNow(line, dfTarget_)) DfState = DfState == 2 ? 0 : -1;
    }

    // 10, 11: a failure line of sv or rs is seen by no later rule
    if (FlashBackupPhase > 0 && ruleFlashBackup(line)) return;
    if (FlashRestorePhase > 0 && ruleFlashRestore(line)) return;

    // 12: tar
    if (MbTransferPhase > 0) ruleMbTransfer(line);

    // 13: un
    if (MbInstallStage > 0) ruleMbInstall(line);

    // 14: ew
    if (EraseWriteWatch) ruleEraseWrite(line);

    if (exitWatch_ && disarmNow(line, exitTarget_)) exitWatch_ = false;
}

// The marker of a marked line still outstanding: the counts come back in step (every line before
// it has ended, its own prompt comes next), the status goes to a checked command.
bool ResponseWatchers::takeMarker(const std::string& line) {
    if (marked_.empty() || !loggedIn_ || !holds(line, ExitMarker)) return false;
    for (std::size_t i = 0; i < marked_.size(); ++i) {
        const int status = markerStatus(line, marked_[i].token);
        if (status < 0) continue;
        Marked m = marked_[i];
        marked_.erase(marked_.begin(), marked_.begin() + std::ptrdiff_t(i) + 1);
        m.arrived = true;
        marked_.push_front(m);
        promptsSeen_ = m.target - 1;
        if (exitWatch_ && exitTarget_ == m.target) ExitStatus = status;
        if (captureWatch_ && captureTarget_ == m.target) {
            if (Captured.size() > 1 && blank(Captured.back()))
                Captured.pop_back(); // the line end put before the marker
            captureWatch_ = false;
        }
        return true;
    }
    return false;
}

// Neither logs nor counts prompts; that is left to ProcessData. Each answered question moves its
// step on, so meeting the same question again in the completed line does not answer it twice.
void ResponseWatchers::processTail(const std::string& tail) {
    PromptSeen = holds(tail, Prompt);
    if (LoginPending) answerLogin(tail);
    if (MkfsStep == 1) answerMkfs(tail);
    if (SfdiskStep >= 1 && SfdiskStep <= 5) answerSfdisk(tail);
}

void ResponseWatchers::answerLogin(const std::string& line) {
    switch (LoginStep) {
    case 1:
        if (holds(line, "login")) {
            host_.sendLine(host_.loginName());
            LoginStep = 2;
        }
        break;
    case 2:
        if (holds(line, "Password")) {
            host_.sendLine(host_.password());
            LoginStep = 3;
        }
        break;
    case 3:
        // No test of the line here: whatever arrives first after the password sets off the prompt
        // setting, and step 4 then judges whether the login worked.
        host_.sendLine("PS1=\"QB>\"");
        LoginStep = 4;
        break;
    case 4:
        if (holds(line, "incorrect")) {
            LoginOk = false;
            loginEnded();
        }
        if (holdsBarePrompt(line) && !holds(line, "PS1")) {
            LoginOk = true;
            loginEnded();
        }
        break;
    default:
        break;
    }
}

// ProcessData counts prompts before it calls answerLogin, and loggedIn_ is still false then, so
// the prompt that ends the login is not counted. The first shell line afterwards gets target 1, or
// more if it holds line ends.
void ResponseWatchers::loginEnded() {
    LoginPending = false;
    loggedIn_ = LoginOk;
    linesSent_ = 0;
    promptsSeen_ = 0;
}

void ResponseWatchers::answerMkfs(const std::string& line) {
    if (holds(line, "(y,n)")) {
        host_.sendLine("y");
        MkfsStep = 2;
    }
}

void ResponseWatchers::answerSfdisk(const std::string& line) {
    static const char* const questions[] = {"part1 :", "part2 :", "part3 :", "part4 :", "[ynq]"};
    // Step 1 looks for "part1 :" and step 5 for "[ynq]"; only the question that is due is
    // answered. Step 6 returns here and waits for its prompt.
    if (SfdiskStep < 1 || SfdiskStep > 5 || !holds(line, questions[SfdiskStep - 1])) return;
    // an empty line takes sfdisk's default; a line of one CR would answer two questions
    host_.sendLine(SfdiskStep == 5 ? "y" : "");
    ++SfdiskStep;
}

// The field after a tool's progress tag: true for "END" (its phase ended), else the gauge moves.
bool ResponseWatchers::phaseEnded(const std::string& line, std::size_t tagPos, std::size_t tagLength) {
    // "Svj END" gives the field "END" and ends the phase. When the conversion of another field
    // throws, the gauge just stays where it was.
    const std::string field = fieldAfter(line, tagPos, tagLength);
    if (field == "END") return true;
    try {
        host_.setGauge(Clean_StrToInt(field));
    } catch (const std::exception&) {
    }
    return false;
}

bool ResponseWatchers::ruleFlashBackup(const std::string& line) {
    if (isFailureLine(line)) {
        if (ToolFailure.empty()) ToolFailure = escapedText(masked(line));
        FlashBackupPhase = -1;
        toolEnded_ = true;
        return true;
    }
    std::size_t p = line.find("Svj ");
    if (p == std::string::npos) p = line.find("Svc ");
    if (p != std::string::npos && phaseEnded(line, p, 4)) {
        ++FlashBackupPhase;
        if (FlashBackupPhase >= 3) toolEnded_ = true;
    }
    return false;
}

bool ResponseWatchers::ruleFlashRestore(const std::string& line) {
    if (isFailureLine(line)) {
        if (ToolFailure.empty()) ToolFailure = escapedText(masked(line));
        FlashRestorePhase = -1;
        toolEnded_ = true;
        return true;
    }
    static const char* const tags[] = {"RsjX ", "RsjW ", "RscX ", "RscW "};
    if (FlashRestorePhase > 4) return false;
    const std::size_t p = line.find(tags[FlashRestorePhase - 1]);
    if (p != std::string::npos && phaseEnded(line, p, 5)) {
        ++FlashRestorePhase;
        if (FlashRestorePhase >= 5) toolEnded_ = true;
    }
    return false;
}

void ResponseWatchers::ruleMbTransfer(const std::string& line) {
    const std::size_t slash = line.rfind('/');
    // "etc/passwd" shows "passwd"; a line that ends in a slash leaves the caption alone.
    if (slash != std::string::npos && slash + 1 < line.size()) host_.setStatusCaption(line.substr(slash + 1));
    if (disarmNow(line, mbTransferTarget_)) MbTransferPhase = 0;
}

void ResponseWatchers::ruleMbInstall(const std::string& line) {
    // un's own lines only: what cp, dd or mount print of the image's names is never one
    if (startsToolLine(line, "*** ERR")) {
        if (ToolFailure.empty()) ToolFailure = escapedText(masked(line));
        MbInstallResult = 255;
        MbInstallStage = 0;
    }
    switch (MbInstallStage) {
    case 1:
        if (isToolLine(line, "--- CPY")) {
            FakeProgress += 15;
            MbInstallResult = 1;
            MbInstallStage = 2;
        }
        break;
    case 2:
        if (isToolLine(line, "--- UNC")) {
            FakeProgress += 30;
            MbInstallResult = 2;
            MbInstallStage = 3;
            MbUncSeen = true;
        }
        break;
    case 3:
        if (isToolLine(line, "--- DONE!")) MbInstallStage = 0;
        if (isToolLine(line, "*** NOINI")) MbInstallResult = 127;
        break;
    default:
        break;
    }
    if (MbInstallStage == 0) toolEnded_ = true;
}

// ew: the erase step ends on the erase phase's 100 or on the first write line, the write step on
// the write phase's 100, so a write line taken in early can never leave the erase step waiting.
void ResponseWatchers::ruleEraseWrite(const std::string& line) {
    if (EraseWritePhase < 1) EraseWritePhase = 1;
    if (isFailureLine(line)) {
        if (isToolLine(line, "*** MTD ERASE FAILURE!")) {
            ++EraseFailures; // ew goes on with the next block
        } else if (ToolFailure.empty()) {
            ToolFailure = escapedText(masked(line));
            toolEnded_ = true;
        }
        return;
    }
    if (holds(line, "--- REBOOT ---")) RebootAnnounced = true;

    std::size_t p = line.find("Ew ");
    if (p != std::string::npos) {
        if (EraseWritePhase != 1) return;
        try {
            EraseWritePercent = Clean_StrToInt(fieldAfter(line, p, 3));
            if (EraseWritePercent >= 100) {
                // The write step starts from 0, not from the erase's 100, until ew's first write line.
                EraseWritePhase = 2;
                EraseWritePercent = 0;
            }
        } catch (const std::exception&) {
        }
        return;
    }
    p = line.find("Wr ");
    if (p != std::string::npos) {
        if (EraseWritePhase < 2) EraseWritePhase = 2;
        try {
            EraseWritePercent = Clean_StrToInt(fieldAfter(line, p, 3));
            if (EraseWritePercent >= 100) {
                EraseWritePhase = 3;
                toolEnded_ = true;
            }
        } catch (const std::exception&) {
        }
    }
}

void ResponseWatchers::startLogin() {
    splitter_.reset();
    LoginStep = 1;
    LoginPending = true;
    LoginOk = false;
    loggedIn_ = false;
    linesSent_ = 0;
    promptsSeen_ = 0;
    toolTarget_ = 0;
    toolEnded_ = false;
    exitWatch_ = false;
    ExitStatus = -1;
    captureWatch_ = false;
    marked_.clear();
}

int ResponseWatchers::shellLineSent(const std::string& text) {
    // Thrown before anything is counted, so a refused line leaves the targets as they were.
    if (loggedIn_ && holds(text, Prompt)) throw ShellLineRefused("shell line holds the prompt text: " + text);
    // the shell answers every line end inside the text with a prompt of its own
    int lines = 1;
    // CR LF counts as one line end: "a\nb\r\nc" adds 3, so a total of 4 becomes 7 and the command
    // is finished at the seventh prompt.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))) ++lines;
    }
    linesSent_ += lines;
    return linesSent_;
}

std::string ResponseWatchers::markedLineSent(const std::string& command, int& target) {
    if (loggedIn_ && holds(command, Prompt))
        throw ShellLineRefused("shell line holds the prompt text: " + command);
    static const char hex[] = "0123456789abcdef";
    std::string token;
    for (std::uint64_t r = random_(); token.size() < 12; r >>= 4)
        token.push_back(hex[r & 15]);
    // The status is taken before the line end that keeps the marker off an unfinished output line;
    // the quotes keep the typed text from ever holding the printed marker.
    const std::string text = command + "; qbrc=$?; echo; echo " + ExitMarker + token + "\":\"$qbrc";
    target = shellLineSent(text);
    marked_.push_back({target, token, false});
    return text;
}

std::string ResponseWatchers::withoutMarker(const std::string& line) {
    const std::string typed = "; qbrc=$?; echo; echo " + ExitMarker;
    const std::string tail = "\":\"$qbrc";
    const std::size_t p = line.rfind(typed);
    if (p == std::string::npos || line.size() != p + typed.size() + 12 + tail.size() ||
        line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
        return line;
    return line.substr(0, p);
}

std::string ResponseWatchers::markerLineFor(int target, int status) const {
    for (const auto& m : marked_)
        if (m.target == target) return ExitMarker + m.token + ":" + std::to_string(status);
    return {};
}

void ResponseWatchers::armMkfs(int target) {
    MkfsStep = 1;
    mkfsTarget_ = target;
}

void ResponseWatchers::armMount(int target) {
    MountResult = 0;
    MountWait = 1;
    mountTarget_ = target;
}

void ResponseWatchers::armLs(int target) {
    NoUsbDevice = 0;
    LsWait = 1;
    lsTarget_ = target;
}

void ResponseWatchers::armDu(const std::string& path, int target) {
    DuLine = path;
    DuWait = 1;
    duTarget_ = target;
}

void ResponseWatchers::armSfdisk(int target) {
    SfdiskStep = 1;
    sfdiskTarget_ = target;
}

void ResponseWatchers::armDf(const std::string& path, int target) {
    DfLine = path;
    DfState = 1;
    dfTarget_ = target;
}

void ResponseWatchers::armMbTransfer(int target) {
    MbTransferPhase = 1;
    mbTransferTarget_ = target;
}

void ResponseWatchers::armExitStatus(int target) {
    ExitStatus = -1;
    ErrorOutput.clear();
    exitTarget_ = target;
    exitWatch_ = true;
}

void ResponseWatchers::toolStarted(int target) {
    // The tools share one target and one end flag, so starting a tool replaces the state of the
    // one before.
    toolTarget_ = target;
    toolEnded_ = false;
}

void ResponseWatchers::armCapture(int target) {
    Captured.clear();
    Captured.shrink_to_fit();
    CapturedDropped = 0;
    captureTarget_ = target;
    captureWatch_ = true;
    captureMarked_ = false;
    for (const auto& m : marked_)
        if (m.target == target) captureMarked_ = true;
}

void ResponseWatchers::armFlashBackup(int target) {
    FlashBackupPhase = 1;
    ToolFailure.clear();
    toolStarted(target);
}

void ResponseWatchers::armFlashRestore(int target) {
    FlashRestorePhase = 1;
    ToolFailure.clear();
    toolStarted(target);
}

void ResponseWatchers::armMbInstall(int target) {
    MbInstallResult = 0;
    ToolFailure.clear();
    MbInstallStage = 1;
    MbUncSeen = false;
    FakeProgress = 0;
    toolStarted(target);
}

void ResponseWatchers::armEraseWrite(int target) {
    EraseWriteWatch = true;
    EraseWritePercent = 0;
    EraseWritePhase = 1;
    EraseFailures = 0;
    ToolFailure.clear();
    RebootAnnounced = false;
    toolStarted(target);
}

} // namespace qb
