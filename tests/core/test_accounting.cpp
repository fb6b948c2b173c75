// Shell lines sent against prompts received: what WaitPrompt and the watchers rely on.
#include "fake_watcher_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A shell line's target is the number of lines sent up to and including it, counting each line end
// inside the text as one more line. CR LF is one line end, but CR CR or LF LF is two. After
// "first" has taken target 1, "a\r\nb" adds 2 and gets target 3, and "\r\r" adds 3 and gets 4.
TEST(Accounting, TargetsCountEveryLineEnd) {
    struct Case {
        std::string text;
        int lines;
    } cases[] = {
        {"ls", 1}, {"", 1}, {"a\rb", 2}, {"a\r\nb", 2}, {"a\nb", 2}, {"\r", 2}, {"\r\r", 3}, {"a\n\nb", 3},
    };
    for (const auto& c : cases) {
        LoggedIn r;
        r.send("first");
        EXPECT_EQ(r.send(c.text), 1 + c.lines) << c.text;
        EXPECT_EQ(r.w.lastTarget(), 1 + c.lines);
    }
}

// A refused line must leave the count alone: after "ls" and two refusals linesSent() is still 1.
// Counting a line that never went out would leave later targets one prompt short. The check is for
// the whole prompt text, so "QB" passes.
TEST(Accounting, PromptTextIsRefusedAfterTheLogin) {
    LoggedIn r;
    r.send("ls");
    EXPECT_THROW(r.send("echo 'QB>'"), qb::ShellLineRefused);
    EXPECT_THROW(r.send("PS1=\"QB>\""), qb::ShellLineRefused);
    EXPECT_EQ(r.w.linesSent(), 1);
    EXPECT_NO_THROW(r.send("echo QB"));

    // The refusal starts only once the login has ended, so with the login still running the same
    // text goes through.
    FakeWatcherHost host;
    qb::ResponseWatchers w(host);
    w.startLogin();
    EXPECT_NO_THROW(w.shellLineSent("QB>"));
}

// The target here is 1, and neither the echo nor the output lines count towards it. Only the
// prompt raises promptsSeen() to 1.
TEST(Accounting, CommandEndsAtItsOwnPrompt) {
    LoggedIn r;
    int t = r.send("ls /tmp");
    EXPECT_FALSE(r.w.promptReached(t));
    r.feed("ls /tmp\r\nsv\r\nrs\r\n");
    EXPECT_FALSE(r.w.promptReached(t));
    r.feed("QB>\x1b[6n");
    EXPECT_TRUE(r.w.promptReached(t));
    EXPECT_TRUE(r.w.PromptSeen);
}

// Prompts are counted only up to the number of lines sent. If the two stray ones counted,
// promptsSeen() would be 2 and the wait for "df", whose target is 1, would end before its output
// came.
TEST(Accounting, StrayPromptDoesNotEndALaterCommandsWait) {
    LoggedIn r;
    r.feed("\r\nQB>"); // nothing outstanding: answers nothing
    r.feed("QB>\r\n");
    EXPECT_EQ(r.w.promptsSeen(), 0);
    int t = r.send("df");
    EXPECT_FALSE(r.w.promptReached(t));
    r.feed("df\r\n/dev/root 1 1 0 100% /\r\n");
    EXPECT_FALSE(r.w.promptReached(t));
    r.feed("QB>");
    EXPECT_TRUE(r.w.promptReached(t));
}

// The targets are 1 for "cd /tmp" and 2 for "df". The one prompt answers the first. The echo that
// follows it on the same terminal line must not make that prompt count again, wherever the pieces
// are cut.
TEST(Accounting, EchoAfterThePromptIsNoPrompt) {
    // the prompt, the cursor query, and the next command's echo in the following piece
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
    } cases[] = {
        {"query in the prompt's piece", {"QB>\x1b[6n", "df\r\n"}},
        {"query cut after ESC", {"QB>\x1b", "[6ndf\r\n"}},
        {"query in the echo's piece", {"QB>", "\x1b[6ndf\r\n"}},
        {"one-byte pieces", {"Q", "B", ">", "\x1b", "[", "6", "n", "d", "f", "\r", "\n"}},
    };
    for (const auto& c : cases) {
        LoggedIn r;
        int first = r.send("cd /tmp");
        r.feed("cd /tmp\r\n");
        int t = r.send("df");
        for (const auto& p : c.pieces)
            r.feed(p);
        EXPECT_TRUE(r.w.promptReached(first)) << c.name;
        EXPECT_FALSE(r.w.promptReached(t)) << c.name;
        EXPECT_EQ(r.w.promptsSeen(), 1) << c.name;
    }
}

// Three lines are outstanding, so up to three prompts can count. The last case receives four and
// stays at 3. Empty pieces report the same tail again without adding to the count.
TEST(Accounting, EveryPromptCountsOnce) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        int prompts;
    } cases[] = {
        {"two prompts in one piece", {"QB>\r\nQB>\x1b[6n"}, 2},
        {"two prompts in one line", {"QB>QB>\r\n"}, 2},
        {"typed ahead: prompt, echo and line end", {"QB>ls\r\nQB>"}, 2},
        {"prompt cut in two", {"Q", "B>"}, 1},
        {"prompt tail seen in later pieces", {"QB>", "", ""}, 1},
        {"more prompts than lines", {"QB>\r\nQB>\r\nQB>\r\nQB>"}, 3},
    };
    for (const auto& c : cases) {
        LoggedIn r;
        r.send("a");
        r.send("b");
        int t = r.send("c");
        for (const auto& p : c.pieces)
            r.feed(p);
        EXPECT_EQ(r.w.promptsSeen(), c.prompts) << c.name;
        EXPECT_EQ(r.w.promptReached(t), c.prompts >= 3) << c.name;
    }
}

// The CR inside the text makes two shell lines, so the target is 2 and the prompt after "cd /"
// brings the count only to 1.
TEST(Accounting, LineWithEmbeddedLineEndWaitsForBothPrompts) {
    LoggedIn r;
    int t = r.send("cd /\rls");
    r.feed("cd /\r\nQB>");
    EXPECT_FALSE(r.w.promptReached(t));
    r.feed("ls\r\nbin\r\nQB>");
    EXPECT_TRUE(r.w.promptReached(t));
}

// The line gets a target, but the prompt is not credited to it while the login is still running.
TEST(Accounting, PromptsBeforeTheLoginEndAreNotCounted) {
    FakeWatcherHost host;
    qb::ResponseWatchers w(host);
    w.startLogin();
    int t = w.shellLineSent("x");
    w.dataAvailable("QB>");
    EXPECT_FALSE(w.promptReached(t));
    EXPECT_EQ(w.promptsSeen(), 0);
}

// Both counters return to 0, so targets from the old connection mean nothing on the new one. The
// tail that never got its line end still reaches the log.
TEST(Accounting, NewLoginStartsAfresh) {
    LoggedIn r;
    r.send("a");
    r.feed("QB>");
    r.feed("unfinished");
    r.w.connectionClosed();
    r.w.startLogin();
    EXPECT_FALSE(r.w.loggedIn());
    EXPECT_EQ(r.w.linesSent(), 0);
    EXPECT_EQ(r.w.promptsSeen(), 0);
    r.feed("login: ");
    EXPECT_EQ(r.host.sent, (std::vector<std::string>{"root"}));
    EXPECT_EQ(r.host.logged.back(), "unfinished");
}

// PromptSeen describes the latest text, not the history: the last piece contains a prompt, but its
// line end leaves a tail that is no prompt, so the flag is false. It is set here with no line
// outstanding, independently of the prompt count.
TEST(Accounting, PromptSeenFollowsEveryLineAndTail) {
    LoggedIn r;
    r.feed("QB>");
    EXPECT_TRUE(r.w.PromptSeen);
    r.feed("x");
    EXPECT_FALSE(r.w.PromptSeen);
    r.feed("\r\nQB>\r\n");
    EXPECT_FALSE(r.w.PromptSeen);
}
