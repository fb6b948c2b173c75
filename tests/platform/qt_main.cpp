#include <gtest/gtest.h>

#include <QApplication>

// Widget tests need a QApplication; the offscreen platform is set by CTest.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
