#include <gtest/gtest.h>

#include <QApplication>

// End-to-end tests drive the program's windows, so they need a QApplication; CTest sets the
// offscreen platform.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
