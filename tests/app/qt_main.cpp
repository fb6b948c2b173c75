#include "platform/uihost.h"

#include <gtest/gtest.h>

#include <QApplication>

// Widget tests need a QApplication; the offscreen platform is set by CTest. Boxes a test does not
// script itself are answered with their defaults, so no test can block on a modal box.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    qb::ScriptedResponder fallback;
    qb::UiHost::setResponder(&fallback);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
