// Lines logged before the log window exists (the start-up's INI warnings) are not lost.
#include "debug.h"
#include "main.h"

#include <gtest/gtest.h>

TEST(EarlyLog, LinesWaitForTheLogWindow) {
    TForm1 form;
    ASSERT_EQ(DebugWindow, nullptr);
    form.QbDebug("WARN: first");
    TDebugWindow window;
    DebugWindow = &window;
    form.FlushLog();
    form.QbDebug("second");
    EXPECT_EQ(window.Memo1->toPlainText(), "WARN: first\nsecond");
    DebugWindow = nullptr;
}
