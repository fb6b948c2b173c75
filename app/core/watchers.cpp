#include "core/watchers.h"

#include "core/clean_strtoint.h"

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
    for (std::size_t p = line.find(Prompt); p != std::string::npos; p = line.find(Prompt, p + 1))
        if (p + Prompt.size() >= line.size() || line[p + Prompt.size()] != '"') return true;
    return false;
}

const std::string ExitMarker = "QBRC=";

// The value of an exit-status marker in the line, or -1: "QBRC=" directly followed by digits (the
// echo of the command line holds "QBRC=$?", which is not one).
int exitStatusIn(const std::string& line) {
    for (std::size_t p = line.find(ExitMarker); p != std::string::npos; p = line.find(ExitMarker, p + 1)) {
        std::size_t d = p + ExitMarker.size(), e = d;
        while (e < line.size() && e - d < 3 && line[e] >= '0' && line[e] <= '9')
            ++e;
        if (e > d) return std::stoi(line.substr(d, e - d));
    }
    return -1;
}

// A line that is only the marker stays out of the log.
bool onlyExitMarker(const std::string& line) {
    std::size_t b = line.find_first_not_of(' ');
    if (b == std::string::npos || line.compare(b, ExitMarker.size(), ExitMarker) != 0) return false;
    std::size_t e = line.find_last_not_of(' ');
    for (std::size_t i = b + ExitMarker.size(); i <= e; ++i)
        if (line[i] < '0' || line[i] > '9') return false;
    return e >= b + ExitMarker.size();
}

// The progress field: up to 3 characters after the tag.
std::string fieldAfter(const std::string& line, std::size_t tagPos, std::size_t tagLength) {
    return line.substr(tagPos + tagLength, 3);
}

// The failure line as the message quotes it: from "***" to its last character.
std::string failureText(const std::string& line) {
    const std::size_t from = line.find("***");
    return line.substr(from, line.find_last_not_of(' ') + 1 - from);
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
    if (rest.find_first_not_of(' ') != std::string::npos) host_.logLine(masked(rest));
}

std::string ResponseWatchers::masked(const std::string& line) {
    const std::string pw = host_.password();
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
        if (loggedIn_ && promptsSeen_ < linesSent_) ++promptsSeen_;
    }
    return found;
}

bool ResponseWatchers::disarmNow(const std::string& line, int target) const {
    return holds(line, Prompt) && promptReached(target);
}

void ResponseWatchers::ProcessData(const std::string& line) {
    // 1: log
    if (!onlyExitMarker(line)) host_.logLine(masked(line));

    // 2: prompt
    PromptSeen = countPrompts(line) > 0;

    // a captured command's output, before any rule can end the line's way
    if (captureWatch_) {
        if (holds(line, Prompt)) {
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

    // the exit-status marker of a checked command
    if (exitWatch_) {
        const int status = exitStatusIn(line);
        if (status >= 0) ExitStatus = status;
        if (disarmNow(line, exitTarget_)) exitWatch_ = false;
    }
}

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
    if (SfdiskStep < 1 || SfdiskStep > 5 || !holds(line, questions[SfdiskStep - 1])) return;
    // an empty line takes sfdisk's default; a line of one CR would answer two questions
    host_.sendLine(SfdiskStep == 5 ? "y" : "");
    ++SfdiskStep;
}

// The field after a tool's progress tag: true for "END" (its phase ended), else the gauge moves.
bool ResponseWatchers::phaseEnded(const std::string& line, std::size_t tagPos, std::size_t tagLength) {
    const std::string field = fieldAfter(line, tagPos, tagLength);
    if (field == "END") return true;
    try {
        host_.setGauge(Clean_StrToInt(field));
    } catch (const std::exception&) {
    }
    return false;
}

bool ResponseWatchers::ruleFlashBackup(const std::string& line) {
    if (holds(line, "***")) {
        if (ToolFailure.empty()) ToolFailure = failureText(line);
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
    if (holds(line, "***")) {
        if (ToolFailure.empty()) ToolFailure = failureText(line);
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
    if (slash != std::string::npos && slash + 1 < line.size()) host_.setStatusCaption(line.substr(slash + 1));
    if (disarmNow(line, mbTransferTarget_)) MbTransferPhase = 0;
}

void ResponseWatchers::ruleMbInstall(const std::string& line) {
    if (holds(line, "*** ERR")) {
        MbInstallResult = 255;
        MbInstallStage = 0;
    }
    switch (MbInstallStage) {
    case 1:
        if (holds(line, "--- CPY")) {
            FakeProgress += 15;
            MbInstallResult = 1;
            MbInstallStage = 2;
        }
        break;
    case 2:
        if (holds(line, "--- UNC")) {
            FakeProgress += 30;
            MbInstallResult = 2;
            MbInstallStage = 3;
            MbUncSeen = true;
        }
        break;
    case 3:
        if (holds(line, "--- DONE")) MbInstallStage = 0;
        if (holds(line, "*** NOINI")) MbInstallResult = 127;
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
    const std::size_t fail = line.find("***");
    if (fail != std::string::npos) {
        if (holds(line, "MTD ERASE FAILURE")) {
            ++EraseFailures; // ew goes on with the next block
        } else if (ToolFailure.empty()) {
            ToolFailure = line.substr(fail, line.find_last_not_of(' ') + 1 - fail);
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
}

int ResponseWatchers::shellLineSent(const std::string& text) {
    if (loggedIn_ && holds(text, Prompt)) throw ShellLineRefused("shell line holds the prompt text: " + text);
    // the shell answers every line end inside the text with a prompt of its own
    int lines = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))) ++lines;
    }
    linesSent_ += lines;
    return linesSent_;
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
    exitTarget_ = target;
    exitWatch_ = true;
}

void ResponseWatchers::toolStarted(int target) {
    toolTarget_ = target;
    toolEnded_ = false;
}

void ResponseWatchers::armCapture(int target) {
    Captured.clear();
    Captured.shrink_to_fit();
    CapturedDropped = 0;
    captureTarget_ = target;
    captureWatch_ = true;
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
