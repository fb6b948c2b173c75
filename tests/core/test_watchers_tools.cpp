// Rules that follow the receiver tools sv, rs, un and ew through their own lines.
#include "fake_watcher_host.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// The tool's lines as the terminal delivers them (LF turned into CR LF).
std::string tty(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

} // namespace

// Phase 1 is followed by 2 and then 3 when done; a failure line gives -1 and the lines after it
// change nothing. An END line moves on by one whichever of the two tags it has, so "Svc END" in
// phase 1 leads to 2. A percentage moves the gauge, but a missing or unreadable number leaves it
// alone.
TEST(FlashBackup, PhasesAndGauge) {
    struct Case {
        const char* name;
        int phase;
        std::string output;
        int after;
        std::vector<int> gauges;
    } cases[] = {
        {"progress moves the gauge", 1, "--- Svj  45 %\n", 1, {45}},
        {"jffs2 end line", 1, "--- Svj  99 %\n--- Svj 100 %\n--- Svj END\n", 2, {99, 100}},
        {"cramfs end line", 2, "--- Svc   3 %\n--- Svc END\n", 3, {3}},
        {"either tag in either phase", 1, "--- Svc END\n", 2, {}},
        {"failure line", 1, "--- Svj  10 %\n\n*** JFFS READ OPEN ERROR!\n--- Svj END\n", -1, {10}},
        {"field that is no number", 1, "--- Svj xyz\n--- Svj\n", 1, {}},
        {"tag without the blank", 1, "Svj45\n", 1, {}},
    };
    for (const auto& c : cases) {
        LoggedIn r;
        r.w.armFlashBackup(r.send("/tmp/sv"));
        // Set by hand after arming, so a row can begin in phase 2 without feeding the lines of
        // phase 1.
        r.w.FlashBackupPhase = c.phase;
        r.feed(tty(c.output));
        EXPECT_EQ(r.w.FlashBackupPhase, c.after) << c.name;
        EXPECT_EQ(r.host.gauges, c.gauges) << c.name;
    }
}

TEST(FlashTools, FailureLineIsKeptForTheMessage) {
    struct Case {
        const char* name;
        bool restore;
        std::string output;
        std::string failure;
    } cases[] = {
        {"sv", false, "--- Svj  10 %\n\n*** JFFS READ OPEN ERROR!\n", "*** JFFS READ OPEN ERROR!"},
        {"rs, the first of two", true, "\n*** JFFS ERASE FAILURE!  \n\n*** CIMG OPEN ERROR!\n",
         "*** JFFS ERASE FAILURE!"},
        {"no failure", true, "--- RsjX  50 %\n", ""},
    };
    for (const auto& c : cases) {
        LoggedIn r;
        // The old text shows that arming clears the field: the row without a failure expects it
        // empty. Of two failure lines the first is kept, with the blanks at its end removed.
        r.w.ToolFailure = "left from an earlier tool";
        if (c.restore)
            r.w.armFlashRestore(r.send("/tmp/rs"));
        else
            r.w.armFlashBackup(r.send("/tmp/sv"));
        r.feed(tty(c.output));
        EXPECT_EQ(r.w.ToolFailure, c.failure) << c.name;
    }
}

// The echo is captured as the first line, and the following lines start with the blank that stands
// for the line feed. The prompt closes the capture, so neither it nor later text is added.
TEST(CapturedCommand, LinesUpToItsPromptOnly) {
    LoggedIn r;
    r.w.armCapture(r.send("cat /proc/mtd"));
    r.feed("cat /proc/mtd\r\ndev:    size   erasesize  name\r\nmtd0: 00600000 00020000 \"cramfs\"\r\n");
    r.feed("QB>");
    r.feed("\r\nafter the prompt\r\n");
    EXPECT_EQ(r.w.Captured, (std::vector<std::string>{"cat /proc/mtd", " dev:    size   erasesize  name",
                                                      " mtd0: 00600000 00020000 \"cramfs\""}));
}

// Tags and numbers are judged on the joined line. The END cut in two must move the phase once, to
// 2 and not 3, and the "0" at the end of the second piece must not set the gauge, because the full
// number is 07.
TEST(FlashBackup, TagCutOverTwoPiecesCountsOnce) {
    LoggedIn r;
    r.w.armFlashBackup(r.send("/tmp/sv"));
    r.feed("\r\n--- Svj E");
    r.feed("ND\r\n--- Svc  0");
    EXPECT_EQ(r.w.FlashBackupPhase, 2);
    EXPECT_TRUE(r.host.gauges.empty());
    r.feed("7 %\r\n");
    EXPECT_EQ(r.host.gauges, (std::vector<int>{7}));
}

// The gauge is mere display. Its failure must neither leave feed as an exception nor keep the END
// line from moving the phase on.
TEST(FlashBackup, GaugeFailureIsIgnored) {
    LoggedIn r;
    r.host.gaugeFails = true;
    r.w.armFlashBackup(r.send("/tmp/sv"));
    EXPECT_NO_THROW(r.feed("--- Svj  45 %\r\n--- Svj END\r\n"));
    EXPECT_EQ(r.w.FlashBackupPhase, 2);
}

// Unlike the backup, each phase listens to one tag: RsjX in 1, RsjW in 2, RscX in 3 and RscW in 4,
// with 5 for done. A tag from another phase moves neither gauge nor phase, so "RsjW END" in phase
// 3 is passed over. After a failure the phase is -1 and later percentages are ignored.
TEST(FlashRestore, OnlyThePhasesTagCounts) {
    struct Case {
        const char* name;
        int phase;
        std::string output;
        int after;
        std::vector<int> gauges;
    } cases[] = {
        {"erase of jffs2", 1, "--- RsjX   0 %\n--- RsjX  50 %\n--- RsjX END\n", 2, {0, 50}},
        {"phase 2 ignores RsjX", 2, "--- RsjX  50 %\n--- RsjX END\n", 2, {}},
        {"write of jffs2", 2, "--- RsjW 100 %\n--- RsjW END\n", 3, {100}},
        {"erase of cramfs", 3, "--- RsjW END\n--- RscX  12 %\n--- RscX END\n", 4, {12}},
        {"write of cramfs", 4, "--- RscW  33 %\n--- RscW END\n\n--- REBOOT ---\n\n", 5, {33}},
        {"done: no tag any more", 5, "--- RscW END\n", 5, {}},
        {"erase failure ends the watch",
         1,
         "--- RsjX   0 %\n\n*** JFFS ERASE FAILURE!\n--- RsjX  50 %\n",
         -1,
         {0}},
    };
    for (const auto& c : cases) {
        LoggedIn r;
        r.w.armFlashRestore(r.send("/tmp/rs"));
        r.w.FlashRestorePhase = c.phase;
        r.feed(tty(c.output));
        EXPECT_EQ(r.w.FlashRestorePhase, c.after) << c.name;
        EXPECT_EQ(r.host.gauges, c.gauges) << c.name;
    }
}

TEST(ToolWatchers, FailureLineIsSeenByNoLaterRule) {
    LoggedIn r;
    r.w.armFlashBackup(r.send("/tmp/sv"));
    // The other watchers are switched on directly through their fields, without sending commands
    // for them. The line below would suit several of them: it has a slash for the caption rule,
    // "*** ERROR" for the install rule and an erase failure for the ew rule. The backup rule comes
    // first and must use the line up.
    r.w.FlashRestorePhase = 1;
    r.w.MbTransferPhase = 1;
    r.w.MbInstallStage = 1;
    r.w.EraseWriteWatch = true;
    r.feed("\r\n*** ERROR /dev/mtd/1 MTD ERASE FAILURE\r\n");
    EXPECT_EQ(r.w.FlashBackupPhase, -1);
    EXPECT_EQ(r.w.FlashRestorePhase, 1);
    EXPECT_TRUE(r.host.captions.empty());
    EXPECT_EQ(r.w.MbInstallResult, 0);
    EXPECT_EQ(r.w.EraseFailures, 0); // ew's rule never saw the line
    EXPECT_EQ(r.w.ToolFailure, "*** ERROR /dev/mtd/1 MTD ERASE FAILURE");

    // The same check one rule further on: with the backup not armed, the restore rule takes the
    // line and the install rule must not see it.
    LoggedIn s;
    s.w.armFlashRestore(s.send("/tmp/rs"));
    s.w.MbInstallStage = 1;
    s.feed("\r\n*** ERROR x/y\r\n");
    EXPECT_EQ(s.w.FlashRestorePhase, -1);
    EXPECT_EQ(s.w.MbInstallResult, 0);
}

// The stage goes from 1 to 2 at CPY, to 3 at UNC and to 0 at DONE or at a failure. CPY leaves
// result 1 and progress 15, UNC leaves 2 and 45. NOINI changes the result to 127, which DONE
// keeps, and an error line gives 255. Steps out of order are ignored: an UNC before CPY does
// nothing, and the second CPY does not repeat the step.
TEST(MbInstall, StepLines) {
    struct Case {
        const char* name;
        std::string output;
        int stage, result, fake;
    } cases[] = {
        {"complete with var_init", "--- DD\n--- CPY\n--- UNC\n--- INI\n--- DONE!\n", 0, 2, 45},
        {"without var_init", "--- DD\n--- CPY\n--- UNC\n*** NOINI\n--- DONE!\n", 0, 127, 45},
        {"mount failure", "--- DD\nmount: mounting sqsh.tmp failed\n*** ERROR mnt sqsh\n", 0, 255, 0},
        {"stages in order only", "--- UNC\n--- DONE!\n--- CPY\n--- CPY\n", 2, 1, 15},
        {"still unpacking", "--- DD\n--- CPY\n", 2, 1, 15},
    };
    for (const auto& c : cases) {
        LoggedIn r;
        // Arming must reset this, as the mount failure row ends before CPY and expects 0.
        r.w.FakeProgress = 99;
        r.w.armMbInstall(r.send("/hdd/un image/3 /hdd"));
        r.feed(tty(c.output));
        EXPECT_EQ(r.w.MbInstallStage, c.stage) << c.name;
        EXPECT_EQ(r.w.MbInstallResult, c.result) << c.name;
        EXPECT_EQ(r.w.FakeProgress, c.fake) << c.name;
    }
}

// A step or failure line counts only if it is the whole line. File names in an image are free text
// and could read like one, but the "  | " in front keeps them from matching, and so does any extra
// character, as in "x--- UNC" or "--- UNCy".
TEST(MbInstall, PrintedNamesAreNoStepOrFailureLines) {
    // what cp, dd, mount and unc print of an image's names: un's filter puts "  | " in front
    struct Case {
        const char* name;
        std::string output;
        int stage, result;
        std::string failure;
    } cases[] = {
        {"a file named --- DONE!", "--- CPY\n--- UNC\n  | cp: can't create '/hdd/image/3/--- DONE!': x\n", 3,
         2, ""},
        {"name alone on a line", "--- CPY\n--- UNC\n  | --- DONE!\n  | *** NOINI\n", 3, 2, ""},
        {"a name holding the tag", "--- CPY\nx--- UNC\n--- UNCy\n", 2, 1, ""},
        {"a name that looks like un's failure", "--- CPY\n  | *** ERROR mnt sqsh\n", 2, 1, ""},
        {"un's failure line", "--- DD\n  | mount: failed\n*** ERROR mnt sqsh\n", 0, 255,
         "*** ERROR mnt sqsh"},
        {"the real end", "--- CPY\n--- UNC\n  | unc: sqshdir/xQB\\x3Ey: cannot set the mode\n--- DONE!\n", 0,
         2, ""},
    };
    for (const auto& c : cases) {
        LoggedIn r;
        r.w.armMbInstall(r.sendMarked("/hdd/un image/3 /hdd"));
        r.feed(tty(c.output));
        EXPECT_EQ(r.w.MbInstallStage, c.stage) << c.name;
        EXPECT_EQ(r.w.MbInstallResult, c.result) << c.name;
        EXPECT_EQ(r.w.ToolFailure, c.failure) << c.name;
        EXPECT_FALSE(r.w.toolPromptEarly()) << c.name;
    }
}

// The piece ends right behind the printed "QB>", where it looks just like a waiting prompt. As the
// command was sent with a marker, it stays open until the marker and the prompt after it have
// come.
TEST(MbInstall, PrintedPromptInUnsOutputIsNotItsEnd) {
    LoggedIn r;
    const int t = r.sendMarked("/hdd/un image/3 /hdd");
    r.w.armMbInstall(t);
    r.feed("--- CPY\r\n  | cp: 'xQB>");
    r.feed("y'\r\n");
    EXPECT_FALSE(r.w.toolPromptEarly());
    r.feed("--- UNC\r\n--- DONE!\r\n\r\n" + r.marker(t, 0) + "\r\nQB>");
    EXPECT_EQ(r.w.MbInstallStage, 0);
    EXPECT_TRUE(r.w.promptReached(t));
}

// The kept text is meant for display, so a secret word is replaced and the ">" of a prompt is
// written as \x3E. The text then no longer contains the prompt itself.
TEST(FlashTools, FailureLineIsMaskedAndEscaped) {
    LoggedIn r;
    r.w.armFlashBackup(r.send("/tmp/sv"));
    r.feed("--- Svj   5 %\r\n\r\n*** JFFS READ OPEN ERROR! s3cret\r\n");
    EXPECT_EQ(r.w.ToolFailure, "*** JFFS READ OPEN ERROR! <hidden>");
    LoggedIn q;
    q.w.armEraseWrite(q.send("/tmp/ew"));
    // Text in front of the stars means that this is not a failure line, even though the rest
    // matches one.
    q.feed("x *** IMG OPEN ERROR!\r\n");
    EXPECT_EQ(q.w.ToolFailure, "") << "only a line of its own";
    q.feed("*** MTD OPEN ERROR! QB>\r\n");
    EXPECT_EQ(q.w.ToolFailure, "*** MTD OPEN ERROR! QB\\x3E");
}

// ErrorOutput holds the last line with text before the marker. The "./QB>x" line is replaced by
// the one from mkdir, and the empty line that belongs to the marker does not replace that one in
// turn. Masking and escaping are the same as for ToolFailure.
TEST(ExitStatusDetail, LastErrorLineOfTheCommand) {
    LoggedIn r;
    std::string typed;
    const int t = r.sendMarked("mkdir -p '/hdd/image'", &typed);
    r.w.armExitStatus(t);
    r.feed(typed + "\r\n./QB>x\r\nmkdir: can't create directory '/hdd/image': s3cret QB>\r\n\r\n" +
           r.marker(t, 1) + "\r\nQB>");
    EXPECT_EQ(r.w.ExitStatus, 1);
    EXPECT_EQ(r.w.ErrorOutput, "mkdir: can't create directory '/hdd/image': <hidden> QB\\x3E");
}

// UNC sets the result to 2, but NOINI overwrites it with 127 within the same feed. A caller that
// looks at the result between pieces would miss the 2, so MbUncSeen records that the step was
// reached.
TEST(MbInstall, UncSeenIsKeptWhenNoiniFollowsInTheSamePiece) {
    LoggedIn r;
    r.w.armMbInstall(r.send("/hdd/un image/3 /hdd"));
    EXPECT_FALSE(r.w.MbUncSeen);
    r.feed("--- CPY\r\n");
    EXPECT_FALSE(r.w.MbUncSeen);
    r.feed("--- UNC\r\n*** NOINI\r\n--- DONE!\r\nQB>");
    EXPECT_TRUE(r.w.MbUncSeen);
    EXPECT_EQ(r.w.MbInstallResult, 127);
    EXPECT_EQ(r.w.MbInstallStage, 0);
    // The next install starts without it.
    r.w.armMbInstall(r.send("/hdd/un image/4 /hdd"));
    EXPECT_FALSE(r.w.MbUncSeen);
}

// "--- DO" alone must leave the stage at 3. The rest of the word and the prompt then come in one
// piece, and the end line has to be handled before the prompt, or the install would be reported as
// broken off.
TEST(MbInstall, DoneCutOverPiecesIsSeen) {
    LoggedIn r;
    r.w.armMbInstall(r.send("/hdd/un image/3 /hdd"));
    r.feed("--- CPY\r\n--- UNC\r\n--- DO");
    EXPECT_EQ(r.w.MbInstallStage, 3);
    r.feed("NE!\r\nQB>");
    EXPECT_EQ(r.w.MbInstallStage, 0);
    EXPECT_FALSE(r.w.toolPromptEarly());
}

// Phase 1 is the erase, 2 the write and 3 the finished write. The percentage belongs to the
// current step, so "Ew 100" leads to phase 2 with 0. A write line ends the erase step even if its
// 100 was not seen. Erase failures are counted and leave ToolFailure empty; other failure lines
// are stored there, the first one winning, and do not change the phase.
TEST(EraseWrite, PhasesFailuresAndReboot) {
    struct Case {
        const char* name;
        std::string output;
        int phase, percent, failures;
        std::string failure;
        bool reboot;
    } cases[] = {
        {"erasing", "--- Ew   0 %\n--- Ew  50 %\n", 1, 50, 0, "", false},
        // The write step shows 0 until the first write line, not the erase's 100.
        {"erase done", "--- Ew   0 %\n--- Ew  50 %\n--- Ew 100 %\n", 2, 0, 0, "", false},
        {"a write line ends the erase step", "--- Ew  50 %\n--- Wr  33 %\n", 2, 33, 0, "", false},
        {"writing", "--- Ew 100 %\n--- Wr  33 %\n--- Wr  66 %\n", 2, 66, 0, "", false},
        {"write done", "--- Ew 100 %\n--- Wr  33 %\n--- Wr  66 %\n--- Wr 100 %\n--- Wr 100 %\n", 3, 100, 0,
         "", false},
        {"an erase line after the erase step is ignored", "--- Wr  10 %\n--- Ew  60 %\n", 2, 10, 0, "",
         false},
        {"field that is no number keeps the last value", "--- Ew  40 %\n--- Ew abc\n", 1, 40, 0, "", false},
        {"erase failures are counted and ew goes on",
         "--- Ew   0 %\n\n*** MTD ERASE FAILURE!\n--- Ew  50 %\n\n*** MTD ERASE FAILURE!\n--- Ew 100 %\n", 2,
         0, 2, "", false},
        {"a failure line that ends ew", "\n*** IMG OPEN ERROR!\n", 1, 0, 0, "*** IMG OPEN ERROR!", false},
        {"the first failure is kept", "\n*** MTD WRITE OPEN ERROR!\n\n*** MTD GETINFO ERROR!\n", 1, 0, 0,
         "*** MTD WRITE OPEN ERROR!", false},
        {"reboot announced", "--- Wr 100 %\n--- Wr 100 %\n\n--- REBOOT ---\n\n", 3, 100, 0, "", true},
    };
    for (const auto& c : cases) {
        LoggedIn r;
        // These three leftovers must be gone after arming; most rows expect 0, an empty text and
        // false.
        r.w.EraseFailures = 7;
        r.w.ToolFailure = "old";
        r.w.RebootAnnounced = true;
        r.w.armEraseWrite(r.send("/tmp/ew"));
        r.feed(tty(c.output));
        EXPECT_EQ(r.w.EraseWritePhase, c.phase) << c.name;
        EXPECT_EQ(r.w.EraseWritePercent, c.percent) << c.name;
        EXPECT_EQ(r.w.EraseFailures, c.failures) << c.name;
        EXPECT_EQ(r.w.ToolFailure, c.failure) << c.name;
        EXPECT_EQ(r.w.RebootAnnounced, c.reboot) << c.name;
    }
}

// Without arming, lines that fit the rule exactly must leave no trace, as other commands may print
// the same text.
TEST(EraseWrite, NotArmedSeesNothing) {
    LoggedIn r;
    r.feed("--- Ew  50 %\r\n\r\n*** IMG SIZE=0!\r\n");
    EXPECT_EQ(r.w.EraseWritePercent, 0);
    EXPECT_EQ(r.w.ToolFailure, "");
}

// toolPromptEarly tells that the tool's own prompt came back although neither its last end line
// nor a failure line was seen. This covers a tool that could not be started as well as one that
// died on the way: "Svj END" alone leaves sv in phase 2, so the prompt is early, while "Svc END"
// after it completes the run. A failure line already explains the end and is not reported as
// early.
TEST(ToolWatchers, PromptBackBeforeTheEndLine) {
    struct Case {
        const char* name;
        std::function<void(LoggedIn&, int)> arm;
        std::string output; // before the prompt
        bool early;
    } cases[] = {
        {"sv not found", [](LoggedIn& r, int t) { r.w.armFlashBackup(t); }, "sh: /tmp/sv: not found\n", true},
        {"sv died between phases", [](LoggedIn& r, int t) { r.w.armFlashBackup(t); }, "--- Svj END\nKilled\n",
         true},
        {"sv complete", [](LoggedIn& r, int t) { r.w.armFlashBackup(t); }, "--- Svj END\n--- Svc END\n",
         false},
        {"sv failure line", [](LoggedIn& r, int t) { r.w.armFlashBackup(t); }, "\n*** CIMG OPEN ERROR!\n",
         false},
        {"rs not executable", [](LoggedIn& r, int t) { r.w.armFlashRestore(t); },
         "sh: /tmp/rs: Permission denied\n", true},
        {"rs complete", [](LoggedIn& r, int t) { r.w.armFlashRestore(t); },
         "--- RsjX END\n--- RsjW END\n--- RscX END\n--- RscW END\n", false},
        {"un not found", [](LoggedIn& r, int t) { r.w.armMbInstall(t); }, "sh: /hdd/un: not found\n", true},
        {"un done", [](LoggedIn& r, int t) { r.w.armMbInstall(t); }, "--- CPY\n--- UNC\n--- DONE!\n", false},
        {"un error", [](LoggedIn& r, int t) { r.w.armMbInstall(t); }, "*** ERROR mnt sqsh\n", false},
        {"ew after the erase", [](LoggedIn& r, int t) { r.w.armEraseWrite(t); }, "--- Ew 100 %\nSegfault\n",
         true},
        {"ew written", [](LoggedIn& r, int t) { r.w.armEraseWrite(t); }, "--- Ew 100 %\n--- Wr 100 %\n",
         false},
        {"ew failure", [](LoggedIn& r, int t) { r.w.armEraseWrite(t); }, "\n*** IMG OPEN ERROR!\n", false},
    };
    for (const auto& c : cases) {
        LoggedIn r;
        r.send("rm -f /tmp/goc"); // its prompt is not the tool's
        c.arm(r, r.send("/tmp/tool"));
        // This prompt answers the rm before the tool. It must not be held against the tool, which
        // has not printed anything yet.
        r.feed("QB>");
        EXPECT_FALSE(r.w.toolPromptEarly()) << c.name;
        r.feed(tty("/tmp/tool\n" + c.output));
        // Even an output like "not found" does not settle the matter; the verdict waits for the
        // prompt.
        EXPECT_FALSE(r.w.toolPromptEarly()) << c.name;
        r.feed("QB>");
        EXPECT_EQ(r.w.toolPromptEarly(), c.early) << c.name;
    }
}
