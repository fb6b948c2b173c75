#include <gtest/gtest.h>

#include <QApplication>

#include "platform/uihost.h"

// End-to-end tests drive the program's windows, so they need a QApplication; CTest sets the
// offscreen platform.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // A box no test scripted is answered with its default: no test can block on a modal box.
    qb::ScriptedResponder fallback;
    qb::UiHost::setResponder(&fallback);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
