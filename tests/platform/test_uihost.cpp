/*
 * Checks the user-interface host with a scripted responder in place of real windows, then the
 * exception guard and the busy flag. Answers are consumed in order and each request is recorded,
 * so a test can check both what came back and what was asked.
 */
#include "platform/pump.h"
#include "platform/uihost.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace qb;

// The host is given a pointer to r, so the destructor clears it before r goes away, also when an
// assertion leaves the test early.
struct ResponderScope {
    ScriptedResponder r;
    ResponderScope() { UiHost::setResponder(&r); }
    ~ResponderScope() { UiHost::setResponder(nullptr); }
};

TEST(UiHost, ScriptedAnswersAndDefaults) {
    ResponderScope s;
    s.r.boxAnswers = {BoxResult::Yes};
    EXPECT_EQ(UiHost::MessageBox(BoxKind::Confirmation, "Go?", BoxButtons::YesNo), BoxResult::Yes);
    // Unscripted boxes take the safe answer, so a test never confirms by accident.
    EXPECT_EQ(UiHost::MessageBox(BoxKind::Confirmation, "Again?", BoxButtons::YesNo), BoxResult::No);
    EXPECT_EQ(UiHost::MessageBox(BoxKind::Warning, "Sure?", BoxButtons::OKCancel), BoxResult::Cancel);
    ASSERT_EQ(s.r.boxes.size(), 3u);
    EXPECT_EQ(s.r.boxes[1].text, "Again?");
    EXPECT_EQ(s.r.boxes[2].kind, BoxKind::Warning);

    s.r.dialogAnswers = {"/tmp/x.img"};
    EXPECT_EQ(UiHost::OpenFileDialog("Open", "*.img", "/tmp"), "/tmp/x.img");
    // The one scripted path is used up, so this dialog counts as cancelled and gives an empty
    // result.
    EXPECT_TRUE(UiHost::SelectDirectory("Folder", "/tmp").isEmpty());
    ASSERT_EQ(s.r.dialogs.size(), 2u);
    EXPECT_EQ(s.r.dialogs[1].kind, DialogKind::SelectDirectory);
    UiHost::Beep(16);
    EXPECT_EQ(s.r.beeps, std::vector<int>{16});
}

TEST(UiHost, GuardTurnsExceptionsIntoErrorBoxes) {
    ResponderScope s;
    bool after = false;
    RunGuarded([] { throw std::runtime_error("Connection closed gracefully."); });
    RunGuarded([&] { after = true; });
    ASSERT_EQ(s.r.boxes.size(), 1u);
    EXPECT_EQ(s.r.boxes[0].kind, BoxKind::Error);
    EXPECT_EQ(s.r.boxes[0].text, "Connection closed gracefully.");
    EXPECT_TRUE(after);
}

TEST(Pump, BusyScopeNests) {
    EXPECT_FALSE(OperationBusy::active());
    {
        BusyScope a;
        {
            BusyScope b;
            EXPECT_TRUE(OperationBusy::active());
        }
        // Leaving the inner scope must not clear the flag while the outer one still stands.
        EXPECT_TRUE(OperationBusy::active());
    }
    EXPECT_FALSE(OperationBusy::active());
}
