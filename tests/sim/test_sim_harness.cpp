// The end-to-end harness's own guarantees.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

// The two tests run in the order written: what the first leaves in the environment (as a fixture
// that points TMPDIR into its own temporary folder does) must not reach the second.
TEST(HarnessEnvironment, ATestPointsTmpdirIntoItsOwnFolder) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ::setenv("TMPDIR", home.filePath("tmp").toLocal8Bit().constData(), 1);
    ::setenv("QB_HARNESS_LEFTOVER", "1", 1);
    EXPECT_STREQ(std::getenv("QB_HARNESS_LEFTOVER"), "1");
}

TEST(HarnessEnvironment, TheNextTestStartsFromTheOriginalOne) {
    EXPECT_EQ(std::getenv("QB_HARNESS_LEFTOVER"), nullptr);
    // A TMPDIR that is gone makes the toolkit's temporary folder "", and its temporary folders land in "/".
    ASSERT_FALSE(QDir::tempPath().isEmpty());
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    EXPECT_TRUE(home.path().startsWith(QDir::tempPath() + "/")) << home.path().toStdString();
}

} // namespace
