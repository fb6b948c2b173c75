// Rules that answer questions and watch commands until their own prompt.
#include "fake_watcher_host.h"

#include "core/clean_strtoint.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

TEST(Mkfs, AnswersTheQuestionOnceAndDisarmsAtItsOwnPrompt) {
    LoggedIn r;
    int earlier = r.send("sync"); // its prompt is still to come
    // send returns the command's target, the number of lines sent so far including this one. The
    // prompt count has to reach it before the command is over, which is how a watcher tells its
    // own prompt from that of an earlier command.
    int t = r.send("mkfs.ext3 -q /dev/scsi/host0/bus0/target0/lun0/disc");
    r.w.armMkfs(t);
    r.feed("mkfs.ext3 -q /dev/scsi/host0/bus0/target0/lun0/disc\r\nQB>"); // sync's prompt
    EXPECT_TRUE(r.w.promptReached(earlier));
    // sync's prompt arrives after the echo of mkfs, yet it brings the count only to the first
    // target, so the mkfs watcher must still be waiting for its question.
    EXPECT_EQ(r.w.MkfsStep, 1);
    // The question has no line end, since mkfs waits behind it for input. The rule therefore has
    // to look at the unfinished line as well.
    r.feed("\r\n/dev/... is entire device, not just one partition!\r\nProceed anyway? (y,n) ");
    EXPECT_EQ(r.host.sent, (std::vector<std::string>{"y"}));
    EXPECT_EQ(r.w.MkfsStep, 2);
    // The unfinished line still holds "(y,n)" when more text is added to it. Step 2 is what
    // prevents a second "y".
    r.feed(" "); // the question still pending is not answered again
    r.feed("y\r\n");
    EXPECT_EQ(r.host.sent.size(), 1u);
    EXPECT_EQ(r.w.MkfsStep, 2);
    // The prompt comes with a terminal escape sequence right behind it and must be recognised
    // although it is not the last thing in the piece.
    r.feed("QB>\x1b[6n");
    EXPECT_EQ(r.w.MkfsStep, 0);
    EXPECT_TRUE(r.w.promptReached(t));
    EXPECT_EQ(r.w.linesSent(), 2) << "answers are not shell lines";
}

// If mkfs asks nothing, its prompt takes the step from 1 to 0. A "(y,n)" printed later by
// something else must then get no answer.
TEST(Mkfs, RunWithoutTheQuestionDisarmsAtItsPrompt) {
    LoggedIn r;
    r.w.armMkfs(r.send("mkfs.ext3 -q /dev/scsi/host0/bus0/target0/lun0/part1"));
    r.feed("mkfs.ext3 -q /dev/scsi/host0/bus0/target0/lun0/part1\r\nQB>");
    EXPECT_EQ(r.w.MkfsStep, 0);
    r.feed("(y,n)");
    EXPECT_TRUE(r.host.sent.empty());
}

// A complaint sets MountResult by its keyword: busy gives 1, Invalid 2 and directory 3. A later
// line overwrites an earlier one, so busy followed by Invalid ends at 2 and the reverse order at
// 1. With all three words on one line the result is 3.
TEST(Mount, ComplaintsAndTheLastOneWins) {
    struct Case {
        std::string output;
        int result;
    } cases[] = {
        {"", 0},
        {"mount: /dev/scsi/host0/bus0/target0/lun0/disc is busy\r\n", 1},
        {"mount: Invalid argument\r\n", 2},
        {"mount: Not a directory\r\n", 3},
        {"busy\r\nInvalid\r\n", 2},
        {"Invalid\r\nbusy\r\n", 1},
        {"busy Invalid directory\r\n", 3},
    };
    for (const auto& c : cases) {
        LoggedIn r;
        r.w.MountResult = 5; // arming clears it
        r.w.armMount(r.send("mount /dev/scsi/host0/bus0/target0/lun0/disc /mnt/usb"));
        r.feed("mount /dev/scsi/host0/bus0/target0/lun0/disc /mnt/usb\r\n" + c.output);
        // A complaint sets the result but does not end the wait; that is left to the prompt, as
        // more output may follow.
        EXPECT_EQ(r.w.MountWait, 1) << c.output;
        r.feed("QB>");
        EXPECT_EQ(r.w.MountWait, 0) << c.output;
        EXPECT_EQ(r.w.MountResult, c.result) << c.output;
    }
}

TEST(Ls, NoSuchFileAndThePrompt) {
    for (bool missing : {false, true}) {
        LoggedIn r;
        // Starting from 1 makes the round with an existing file meaningful: it passes only if the
        // old value is cleared, not if it was merely left alone.
        r.w.NoUsbDevice = 1;
        r.w.armLs(r.send("ls /dev/scsi/host0/bus0/target0/lun0/disc"));
        r.feed("ls /dev/scsi/host0/bus0/target0/lun0/disc\r\n");
        r.feed(missing ? "ls: /dev/scsi/host0/bus0/target0/lun0/disc: No such file or directory\r\n"
                       : "/dev/scsi/host0/bus0/target0/lun0/disc\r\n");
        EXPECT_EQ(r.w.LsWait, 1);
        r.feed("QB>");
        EXPECT_EQ(r.w.LsWait, 0);
        EXPECT_EQ(r.w.NoUsbDevice, missing ? 1 : 0);
    }
}

// DuLine starts as the path and is replaced by a line of output that contains the path. The echo
// contains it too but must not be taken. Line feed and tab show up as blanks, so "48213", a tab
// and the path are stored with a blank in front and one in the middle. With no figure from du, the
// number read is the one in the path, such as 4 for /hdd/image/4.
TEST(Du, TakesTheOutputLineNotTheEcho) {
    struct Case {
        const char* name;
        std::string path;
        std::vector<std::string> pieces;
        std::string duLine;
        int size;
    } cases[] = {
        {"output line",
         "/hdd/image/3",
         {"du -s /hdd/image/3\r\n", "48213\t/hdd/image/3\r\n", "QB>"},
         " 48213 /hdd/image/3",
         48213},
        {"no output line: the path stays",
         "/hdd/image/3",
         {"du -s /hdd/image/3\r\n", "du: /hdd/image/3: No such file or directory\r\n", "QB>"},
         " du: /hdd/image/3: No such file or directory",
         3},
        {"output cut over pieces",
         "/mnt/usb/image/12",
         {"du -s /mnt/usb/image/12\r\n77", "1 /mnt/usb/im", "age/12\r\nQB>"},
         " 771 /mnt/usb/image/12",
         771},
        {"only the echo", "/hdd/image/4", {"du -s /hdd/image/4\r\n", "QB>"}, "/hdd/image/4", 4},
    };
    for (const auto& c : cases) {
        LoggedIn r;
        r.w.armDu(c.path, r.send("du -s " + c.path));
        for (const auto& p : c.pieces)
            r.feed(p);
        EXPECT_EQ(r.w.DuWait, 0) << c.name;
        EXPECT_EQ(r.w.DuLine, c.duLine) << c.name;
        EXPECT_EQ(qb::Clean_StrToInt(r.w.DuLine), c.size) << c.name;
    }
}

// An empty string is found in every line, so without a special case the first output line would be
// taken. The prompt still has to end the wait.
TEST(Du, EmptyPathNeverMatches) {
    LoggedIn r;
    r.w.armDu("", r.send("du -s x"));
    r.feed("12 anything\r\nQB>");
    EXPECT_EQ(r.w.DuLine, "");
    EXPECT_EQ(r.w.DuWait, 0);
}

// The four partition questions are answered in order with an empty line and the write question
// with "y". Each answer moves the step on by one, from 1 to 6, where only the prompt is awaited; a
// repeated "part1 :" then gets no answer.
TEST(Sfdisk, FiveAnswersThenOnlyThePrompt) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
    } cases[] = {
        {"questions as unfinished lines",
         {"sfdisk /dev/scsi/host0/bus0/target0/lun0/disc\r\nChecking...\r\n", "/dev/.../part1 :", "\r\n",
          "/dev/.../part2 :", "\r\n", "/dev/.../part3 :", "\r\n", "/dev/.../part4 :", "\r\n",
          "Do you want to write this to disk? [ynq] ", "y\r\n", "/dev/.../part1 : again\r\n"}},
        {"questions cut over pieces",
         {"/dev/.../pa", "rt1 :", " ", "\r\n/dev/.../part2", " :",
          "\r\n/dev/.../part3 :\r\n/dev/.../part4 :", "\r\n[yn", "q]", "\r\n"}},
        {"several questions in one piece", {"part1 :\r\npart2 :\r\npart3 :\r\npart4 :\r\n[ynq]\r\n"}},
        {"one-byte pieces", {}},
    };
    // Fed one byte at a time, so each question stays in the unfinished line while further bytes
    // arrive. The step must have moved on by then, or the same question would be answered again
    // for each byte.
    std::string all = "x part1 : 0,,L\r\n part2 :\r\n part3 :\r\n part4 :\r\n [ynq] ";
    // Not const, because the row without pieces is filled in here from the text above.
    for (auto& c : cases) {
        LoggedIn r;
        int t = r.send("sfdisk /dev/scsi/host0/bus0/target0/lun0/disc");
        r.w.armSfdisk(t);
        if (c.pieces.empty())
            for (char ch : all)
                c.pieces.emplace_back(1, ch);
        for (const auto& p : c.pieces)
            r.feed(p);
        EXPECT_EQ(r.host.sent, (std::vector<std::string>{"", "", "", "", "y"})) << c.name;
        EXPECT_EQ(r.w.SfdiskStep, 6) << c.name;
        r.feed("\r\nQB>");
        EXPECT_EQ(r.w.SfdiskStep, 0) << c.name;
        // Answers go to sfdisk and bring no shell prompt. If they were counted as lines, the
        // targets of later commands would wait for prompts that do not come.
        EXPECT_EQ(r.w.linesSent(), t) << c.name;
    }
}

// Only the first question was answered when sfdisk gave up. The prompt must reset the step from
// the middle of the sequence, or later output could still draw answers.
TEST(Sfdisk, PromptBeforeAllQuestionsDisarms) {
    LoggedIn r;
    r.w.armSfdisk(r.send("sfdisk /dev/scsi/host0/bus0/target0/lun0/disc"));
    r.feed("part1 :\r\nsfdisk: cannot open\r\nQB>");
    EXPECT_EQ(r.w.SfdiskStep, 0);
    EXPECT_EQ(r.host.sent.size(), 1u);
}

// DfState goes from 1 to 2 when the line is found and to 0 at the prompt; a prompt that comes
// while it is still 1 gives -1. The line must hold both the path and a percent sign, so neither
// the header nor a bare "/hdd" matches. Until then DfLine keeps the path. With line and prompt
// joined, the line must be looked at before the prompt, otherwise the result would be -1.
TEST(Df, FoundNotFoundAndStrayPrompts) {
    const std::string header = "Filesystem           1k-blocks      Used Available Use% Mounted on\r\n";
    struct Case {
        const char* name;
        std::string path;
        std::vector<std::string> pieces;
        int state;
        std::string dfLine;
    } cases[] = {
        {"line found",
         "/hdd",
         {"df\r\n" + header, "/dev/ide/host0/bus0/target0/lun0/part1  1000  10  990  1% /hdd\r\n", "QB>"},
         0,
         " /dev/ide/host0/bus0/target0/lun0/part1  1000  10  990  1% /hdd"},
        {"prompt before the line",
         "/hdd",
         {"df\r\n" + header + "/dev/root 6144 6144 0 100% /\r\n", "QB>"},
         -1,
         "/hdd"},
        {"path without percent is not the line", "/hdd", {"df\r\n/hdd\r\n", "QB>"}, -1, "/hdd"},
        {"first matching line is kept", "/hdd", {"df\r\na /hdd 5%\r\nb /hdd 6%\r\nQB>"}, 0, " a /hdd 5%"},
        {"line and prompt in one line", "/hdd", {"df\r\n", "c /hdd 7%QB>"}, 0, " c /hdd 7%QB>"},
        {"empty path never matches", "", {"df\r\n" + header, "QB>"}, -1, ""},
    };
    for (const auto& c : cases) {
        LoggedIn r;
        r.w.armDf(c.path, r.send("df"));
        for (const auto& p : c.pieces)
            r.feed(p);
        EXPECT_EQ(r.w.DfState, c.state) << c.name;
        EXPECT_EQ(r.w.DfLine, c.dfLine) << c.name;
    }
}

TEST(Df, EarlierCommandsPromptDoesNotEndTheWait) {
    LoggedIn r;
    r.send("rm -rf /tmp/x"); // sent without waiting
    r.w.armDf("/hdd", r.send("df"));
    r.feed("rm -rf /tmp/x\r\nQB>");
    // The prompt that just came belongs to rm. Taking it for df's would report -1 before df had
    // printed anything.
    EXPECT_EQ(r.w.DfState, 1);
    r.feed("df\r\n/dev/hd 9 1 8 11% /hdd\r\n");
    EXPECT_EQ(r.w.DfState, 2);
    r.feed("QB>");
    EXPECT_EQ(r.w.DfState, 0);
}

// The caption is the part after the last slash, so "./var/etc/passwd" gives "passwd", while
// directories, which end in a slash, give none. A name still without its line end is held back, as
// the rest of it may come in the next piece.
TEST(MbTransfer, CaptionsAndThePrompt) {
    LoggedIn r;
    r.w.armMbTransfer(r.send("tar -cvf /hdd/img.tar ."));
    r.feed("./\r\n./var/\r\n./var/etc/passwd\r\n./bin/sh\r\n");
    r.feed("./lib/libc.so");
    EXPECT_EQ(r.host.captions, (std::vector<std::string>{"passwd", "sh"}));
    EXPECT_EQ(r.w.MbTransferPhase, 1);
    r.feed("\r\nQB>");
    // Line end and prompt arrive together. The finished line has to be handled before the prompt
    // ends the transfer, or the last file would get no caption.
    EXPECT_EQ(r.host.captions.back(), "libc.so");
    EXPECT_EQ(r.w.MbTransferPhase, 0);
}

TEST(CommandWatchers, DisarmOnlyAtTheArmingLinesTarget) {
    // each watcher armed behind a command whose prompt has not come yet
    struct Case {
        const char* name;
        std::function<void(LoggedIn&, int)> arm;
        std::function<int(LoggedIn&)> field;
        int disarmed;
    } cases[] = {
        {"mkfs", [](LoggedIn& r, int t) { r.w.armMkfs(t); }, [](LoggedIn& r) { return r.w.MkfsStep; }, 0},
        {"mount", [](LoggedIn& r, int t) { r.w.armMount(t); }, [](LoggedIn& r) { return r.w.MountWait; }, 0},
        {"ls", [](LoggedIn& r, int t) { r.w.armLs(t); }, [](LoggedIn& r) { return r.w.LsWait; }, 0},
        {"du", [](LoggedIn& r, int t) { r.w.armDu("/x", t); }, [](LoggedIn& r) { return r.w.DuWait; }, 0},
        {"sfdisk", [](LoggedIn& r, int t) { r.w.armSfdisk(t); }, [](LoggedIn& r) { return r.w.SfdiskStep; },
         0},
        {"df", [](LoggedIn& r, int t) { r.w.armDf("/x", t); }, [](LoggedIn& r) { return r.w.DfState; }, -1},
        {"tar", [](LoggedIn& r, int t) { r.w.armMbTransfer(t); },
         [](LoggedIn& r) { return r.w.MbTransferPhase; }, 0},
    };
    for (const auto& c : cases) {
        LoggedIn r;
        r.send("a\rb"); // two lines to the shell, two prompts
        int t = r.send("cmd");
        c.arm(r, t);
        // The value is read after arming, so the loop needs no knowledge of what each watcher
        // starts with. The target is 3 here: two prompts must leave the value as it is and the
        // third must change it. df ends at -1 because its line was not seen.
        const int armed = c.field(r);
        r.feed("QB>\r\n");
        r.feed("QB>");
        EXPECT_EQ(c.field(r), armed) << c.name;
        r.feed("QB>");
        EXPECT_EQ(c.field(r), c.disarmed) << c.name;
    }
}

// A marked command is over when its marker has stood alone on a line and a prompt follows. A
// prompt without the marker, a marker with a different token or one glued to other text leaves the
// status at -1 and the command open.
TEST(ExitStatus, OnlyTheCommandsOwnMarkerOnALineOfItsOwnCounts) {
    // what the receiver answers after the echo; "M" stands for the command's marker without status
    struct Case {
        const char* name;
        std::string output;
        int status;
        bool ended;
    } cases[] = {
        {"marker after the line end", "\r\n\r\nM0\r\nQB>", 0, true},
        {"error output before it", "mv: can't rename 'a': No such file or directory\r\n\r\nM1\r\nQB>", 1,
         true},
        {"output without a line end", "no line end before it\r\nM127\r\n QB>", 127, true},
        {"the shell never ran the echo", "QB>", -1, false},
        {"no token", "\r\nQBRC=0\r\nQB>", -1, false},
        {"another token", "\r\nQBRC=0123456789ab:0\r\nQB>", -1, false},
        {"glued to output", "xM0\r\nQB>", -1, false},
        {"marker and more on its line", "M0 x\r\nQB>", -1, false},
        {"a member name: status and prompt", "./aQBRC=0QB>\r\n", -1, false},
        {"piece cut after a printed prompt", "x: ./aQB>", -1, false},
    };
    for (const auto& c : cases) {
        LoggedIn r;
        std::string typed;
        const int t = r.sendMarked("rm -f '/tmp/x'", &typed);
        r.w.armExitStatus(t);
        const std::string m = r.marker(t, 0);
        ASSERT_FALSE(m.empty());
        // The terminal echoes the typed line. If that line held the finished marker, the echo
        // alone would pass for the command's end.
        ASSERT_EQ(typed.find(m.substr(0, m.size() - 1)), std::string::npos) << "typed text holds the marker";
        r.feed(typed + "\r\n");
        EXPECT_EQ(r.w.ExitStatus, -1) << "the echo holds no status";
        std::string out = c.output;
        // Puts the marker, less its status digit, in place of each "M" that has a digit behind it,
        // so "M127" becomes the marker with status 127. The loop stops at an "M" without a digit.
        for (std::size_t p; (p = out.find('M')) != std::string::npos && p + 1 < out.size() &&
                            out[p + 1] >= '0' && out[p + 1] <= '9';)
            out.replace(p, 1, m.substr(0, m.size() - 1));
        r.feed(out);
        EXPECT_EQ(r.w.ExitStatus, c.status) << c.name;
        EXPECT_EQ(r.w.promptReached(t), c.ended) << c.name;
        // Characters 5 to 16 of the marker are the command's token. Only rows in which the marker
        // was accepted are checked for it in the log.
        if (c.status >= 0)
            for (const auto& l : r.host.logged)
                EXPECT_EQ(l.find("QBRC=" + m.substr(5, 12) + ":"), std::string::npos)
                    << "the marker is not logged";
    }
}

TEST(ExitStatus, PrintedPromptsAndStatusesNeverShiftTheCount) {
    // tar lists a hostile member name, cut after its "QB>", then fails; the next command still
    // ends at its own prompt only
    LoggedIn r;
    const int tar = r.sendMarked("tar -xvf /hdd/b.tar");
    r.w.armExitStatus(tar);
    r.w.armMbTransfer(tar);
    r.feed("tar -xvf /hdd/b.tar\r\n./\r\n./aQBRC=0QB>");
    // With the piece before, "QB>" has now been printed four times, in the middle of lines, at
    // their ends and alone. None may count while a marked command is running.
    r.feed("\r\n./aQBRC=0QB>\r\nQB>QB>\r\n");
    EXPECT_FALSE(r.w.promptReached(tar));
    EXPECT_EQ(r.w.ExitStatus, -1);
    r.feed("tar: ./b: Cannot open: Permission denied\r\n\r\n" + r.marker(tar, 2) + "\r\n");
    // The marker has delivered the status, but the shell is not ready until its prompt follows, so
    // the command is still open.
    EXPECT_FALSE(r.w.promptReached(tar));
    r.feed(" QB>");
    EXPECT_TRUE(r.w.promptReached(tar));
    EXPECT_EQ(r.w.ExitStatus, 2);
    EXPECT_EQ(r.w.MbTransferPhase, 0);
    // The count stands exactly at tar's target. If the printed prompts had been added, the next
    // command would be taken as finished too early.
    EXPECT_EQ(r.w.promptsSeen(), tar);

    const int next = r.sendMarked("true");
    r.w.armExitStatus(next);
    r.feed("true; ...\r\n\r\n");
    EXPECT_FALSE(r.w.promptReached(next));
    r.feed(r.marker(next, 0) + "\r\nQB>");
    EXPECT_TRUE(r.w.promptReached(next));
    EXPECT_EQ(r.w.ExitStatus, 0);
}

// A command sent without a marker is ended by printed prompts, as nothing tells them from the real
// one. This checks that the damage stays with that command and that the next marker brings the
// count back in line.
TEST(ExitStatus, PlainLinesComeBackInStepAtTheNextMarker) {
    LoggedIn r;
    const int plain = r.send("ls /hdd");
    r.feed("ls /hdd\r\nxQB>\r\nyQB>\r\nzQB>\r\n"); // printed names: the count runs ahead
    EXPECT_TRUE(r.w.promptReached(plain));
    const int checked = r.sendMarked("test -d /hdd");
    r.w.armExitStatus(checked);
    EXPECT_FALSE(r.w.promptReached(checked)) << "no name may end a marked line";
    // The late prompt of ls comes first, in front of the echo, and must not end the marked
    // command. Its own marker and the prompt after it do.
    r.feed("QB>test -d /hdd ...\r\n\r\n" + r.marker(checked, 1) + "\r\nQB>");
    EXPECT_TRUE(r.w.promptReached(checked));
    EXPECT_EQ(r.w.ExitStatus, 1);
    EXPECT_EQ(r.w.promptsSeen(), r.w.linesSent());
    const int last = r.send("df");
    r.feed("df\r\n");
    // Had the count stayed ahead, df would have been reported as finished here, before its prompt.
    EXPECT_FALSE(r.w.promptReached(last));
    r.feed("QB>");
    EXPECT_TRUE(r.w.promptReached(last));
}

// Both lines are sent before the first has ended. The marker of a and the prompt behind it end a
// alone; the bare prompt printed while b runs does not end b, which waits for its own marker.
TEST(ExitStatus, CommandsTypedAheadEndInTurn) {
    LoggedIn r;
    const int a = r.sendMarked("a");
    const int b = r.sendMarked("b");
    r.w.armExitStatus(b);
    r.feed("a ...\r\n\r\n" + r.marker(a, 0) + "\r\nQB>b ...\r\n");
    EXPECT_TRUE(r.w.promptReached(a));
    EXPECT_FALSE(r.w.promptReached(b));
    r.feed("QB>\r\n\r\n" + r.marker(b, 3) + "\r\nQB>");
    EXPECT_TRUE(r.w.promptReached(b));
    EXPECT_EQ(r.w.ExitStatus, 3);
}

TEST(ExitStatus, EachCommandHasItsOwnToken) {
    LoggedIn r;
    const int a = r.sendMarked("a");
    const int b = r.sendMarked("b");
    // Different tokens keep a late marker of one command from ending another.
    EXPECT_NE(r.marker(a, 0), r.marker(b, 0));
    std::string typed;
    r.sendMarked("mv -f 'x' 'y'", &typed);
    // withoutMarker gives back the command as it was before sendMarked added its tail. Text that
    // merely looks similar, like "echo QBRC=1", is left as it is.
    EXPECT_EQ(qb::ResponseWatchers::withoutMarker(typed), "mv -f 'x' 'y'");
    EXPECT_EQ(qb::ResponseWatchers::withoutMarker("echo QBRC=1"), "echo QBRC=1");
    // The echo of such a line would contain the prompt, so it is refused before it is sent.
    // ShellQuote splits the text and avoids this.
    EXPECT_THROW(r.sendMarked("echo 'QB>'"), qb::ShellLineRefused);
}

// The marker is preceded by a line end of its own. Behind "b" with a line end it makes an empty
// line, which is left out; behind "b" without one it merely ends the line. Both rows therefore
// give the same two lines, while an empty line that the command printed itself is kept.
TEST(Capture, MarkerAndItsLineEndStayOut) {
    struct Case {
        const char* name;
        std::string output;
        std::vector<std::string> lines; // after the echo
    } cases[] = {
        {"final line end", "a\r\nb\r\n\r\n", {" a", " b"}},
        {"no final line end", "a\r\nb\r\n", {" a", " b"}},
        {"an empty last line", "a\r\n\r\n\r\n", {" a", " "}},
        {"nothing", "\r\n", {}},
        {"a printed prompt", "xQB>\r\n", {" xQB>"}},
    };
    for (const auto& c : cases) {
        LoggedIn r;
        std::string typed;
        const int t = r.sendMarked("cat /tmp/f", &typed);
        r.w.armCapture(t);
        r.feed(typed + "\r\n" + c.output + r.marker(t, 0) + "\r\nQB>");
        EXPECT_TRUE(r.w.promptReached(t)) << c.name;
        // The echo is the first captured line and has no blank in front, as no line feed came
        // before it.
        std::vector<std::string> want{typed};
        want.insert(want.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(r.w.Captured, want) << c.name;
    }
}
