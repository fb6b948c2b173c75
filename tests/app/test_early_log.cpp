// Lines logged before the log window exists (the start-up's INI warnings) are not lost, and
// later lines reach the window, in their order, as soon as events are handled.
#include "debug.h"
#include "main.h"

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <gtest/gtest.h>

TEST(EarlyLog, LinesWaitForTheLogWindow) {
    TForm1 form;
    ASSERT_EQ(DebugWindow, nullptr);
    form.QbDebug("WARN: first");
    QCoreApplication::processEvents();
    TDebugWindow window;
    DebugWindow = &window;
    form.FlushLog();
    EXPECT_EQ(window.Memo1->toPlainText(), "WARN: first");
    form.QbDebug("second");
    form.QbDebug("");
    form.QbDebug("third\nfourth");
    QCoreApplication::processEvents();
    EXPECT_EQ(window.Memo1->toPlainText(), "WARN: first\nsecond\n\nthird\nfourth");
    EXPECT_EQ(window.Memo1->document()->blockCount(), 5);
    EXPECT_TRUE(form.PendingLog.isEmpty());
    // A flood between two rounds of events goes in batches of a bounded size, not all at once.
    for (int i = 0; i < kDebugLogBatchLines; ++i)
        form.QbDebug("flood " + QString::number(i));
    EXPECT_TRUE(form.PendingLog.isEmpty());
    EXPECT_EQ(window.Memo1->document()->blockCount(), 5 + kDebugLogBatchLines);
    EXPECT_EQ(window.Memo1->document()->lastBlock().text(), "flood " + QString::number(kDebugLogBatchLines - 1));
    DebugWindow = nullptr;
}
