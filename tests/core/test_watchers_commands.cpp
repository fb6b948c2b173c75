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
    int t = r.send("mkfs.ext3 -q /dev/scsi/host0/bus0/target0/lun0/disc");
    r.w.armMkfs(t);
    r.feed("mkfs.ext3 -q /dev/scsi/host0/bus0/target0/lun0/disc\r\nQB>"); // sync's prompt
    EXPECT_TRUE(r.w.promptReached(earlier));
    EXPECT_EQ(r.w.MkfsStep, 1);
    r.feed("\r\n/dev/... is entire device, not just one partition!\r\nProceed anyway? (y,n) ");
    EXPECT_EQ(r.host.sent, (std::vector<std::string>{"y"}));
    EXPECT_EQ(r.w.MkfsStep, 2);
    r.feed(" "); // the question still pending is not answered again
    r.feed("y\r\n");
    EXPECT_EQ(r.host.sent.size(), 1u);
    EXPECT_EQ(r.w.MkfsStep, 2);
    r.feed("QB>\x1b[6n");
    EXPECT_EQ(r.w.MkfsStep, 0);
    EXPECT_TRUE(r.w.promptReached(t));
    EXPECT_EQ(r.w.linesSent(), 2) << "answers are not shell lines";
}

TEST(Mkfs, RunWithoutTheQuestionDisarmsAtItsPrompt) {
    LoggedIn r;
    r.w.armMkfs(r.send("mkfs.ext3 -q /dev/scsi/host0/bus0/target0/lun0/part1"));
    r.feed("mkfs.ext3 -q /dev/scsi/host0/bus0/target0/lun0/part1\r\nQB>");
    EXPECT_EQ(r.w.MkfsStep, 0);
    r.feed("(y,n)");
    EXPECT_TRUE(r.host.sent.empty());
}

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
        EXPECT_EQ(r.w.MountWait, 1) << c.output;
        r.feed("QB>");
        EXPECT_EQ(r.w.MountWait, 0) << c.output;
        EXPECT_EQ(r.w.MountResult, c.result) << c.output;
    }
}

TEST(Ls, NoSuchFileAndThePrompt) {
    for (bool missing : {false, true}) {
        LoggedIn r;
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

TEST(Du, EmptyPathNeverMatches) {
    LoggedIn r;
    r.w.armDu("", r.send("du -s x"));
    r.feed("12 anything\r\nQB>");
    EXPECT_EQ(r.w.DuLine, "");
    EXPECT_EQ(r.w.DuWait, 0);
}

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
    std::string all = "x part1 : 0,,L\r\n part2 :\r\n part3 :\r\n part4 :\r\n [ynq] ";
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
        EXPECT_EQ(r.w.linesSent(), t) << c.name;
    }
}

TEST(Sfdisk, PromptBeforeAllQuestionsDisarms) {
    LoggedIn r;
    r.w.armSfdisk(r.send("sfdisk /dev/scsi/host0/bus0/target0/lun0/disc"));
    r.feed("part1 :\r\nsfdisk: cannot open\r\nQB>");
    EXPECT_EQ(r.w.SfdiskStep, 0);
    EXPECT_EQ(r.host.sent.size(), 1u);
}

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
    EXPECT_EQ(r.w.DfState, 1);
    r.feed("df\r\n/dev/hd 9 1 8 11% /hdd\r\n");
    EXPECT_EQ(r.w.DfState, 2);
    r.feed("QB>");
    EXPECT_EQ(r.w.DfState, 0);
}

TEST(MbTransfer, CaptionsAndThePrompt) {
    LoggedIn r;
    r.w.armMbTransfer(r.send("tar -cvf /hdd/img.tar ."));
    r.feed("./\r\n./var/\r\n./var/etc/passwd\r\n./bin/sh\r\n");
    r.feed("./lib/libc.so");
    EXPECT_EQ(r.host.captions, (std::vector<std::string>{"passwd", "sh"}));
    EXPECT_EQ(r.w.MbTransferPhase, 1);
    r.feed("\r\nQB>");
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
        const int armed = c.field(r);
        r.feed("QB>\r\n");
        r.feed("QB>");
        EXPECT_EQ(c.field(r), armed) << c.name;
        r.feed("QB>");
        EXPECT_EQ(c.field(r), c.disarmed) << c.name;
    }
}

TEST(ExitStatus, MarkerReadAfterTheEchoAndKeptOutOfTheLog) {
    struct Case {
        std::string output; // what the receiver answers after the echo
        int status;
    } cases[] = {
        {"QBRC=0\r\nQB>", 0},
        {"mv: can't rename 'a': No such file or directory\r\nQBRC=1\r\nQB>", 1},
        {"no line end before itQBRC=127\r\nQB>", 127},
        {"QB>", -1},            // the shell never ran the echo
        {"QBRC=\r\nQB>", -1},   // no digits
        {"QBRC=$?\r\nQB>", -1}, // an echo, not the marker
    };
    for (const auto& c : cases) {
        LoggedIn r;
        const std::string line = std::string("rm -f '/tmp/x'") + qb::ResponseWatchers::ExitMarkerSuffix;
        r.w.armExitStatus(r.send(line));
        r.feed(line + "\r\n");
        EXPECT_EQ(r.w.ExitStatus, -1) << "the echo holds no status";
        r.feed(c.output);
        EXPECT_EQ(r.w.ExitStatus, c.status) << c.output;
        for (const auto& l : r.host.logged)
            EXPECT_NE(l, "QBRC=0") << "the bare marker is not logged";
    }
}

TEST(ExitStatus, DisarmsAtItsOwnPromptSoALaterMarkerIsIgnored) {
    LoggedIn r;
    r.w.armExitStatus(r.send("true; echo QBRC=$?"));
    r.feed("QBRC=0\r\nQB>");
    EXPECT_EQ(r.w.ExitStatus, 0);
    r.send("echo QBRC=5");
    r.feed("QBRC=5\r\nQB>");
    EXPECT_EQ(r.w.ExitStatus, 0);
}
