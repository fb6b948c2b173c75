// The receiver tools the program carries are the ones the build made.
#include "platform/resources.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

TEST(CarriedTools, AreTheBuiltBinariesAndScripts) {
    const struct {
        const char* resource;
        const char* file;
    } tools[] = {{"RS", "rs"}, {"SV", "sv"},   {"1", "ew"}, {"2", "rb"},
                 {"UN", "un"}, {"UNC", "unc"}, {"GO", "go"}};
    for (const auto& t : tools) {
        QFile built(QString(QB_BINARY_DIR "/receiver/ppc/") + t.file);
        ASSERT_TRUE(built.open(QIODevice::ReadOnly)) << t.file;
        const QByteArray expected = built.readAll();
        ASSERT_TRUE(qb::HasCarriedTool(t.resource)) << t.resource;
        EXPECT_EQ(qb::CarriedTool(t.resource), expected) << t.resource;
        EXPECT_FALSE(expected.isEmpty()) << t.file;
    }
    // PowerPC executables, not something of the build machine.
    for (const char* t : {"RS", "SV", "1", "2", "UNC"}) {
        EXPECT_EQ(qb::CarriedTool(t).left(4), QByteArray::fromHex("7f454c46")) << t;
        EXPECT_EQ(qb::CarriedTool(t).at(5), 2) << t << " is not big-endian";
    }
}

TEST(CarriedTools, TestBuildsMayReplaceThemFromAFolder) {
    QTemporaryDir dir;
    QFile unc(dir.filePath("UNC"));
    ASSERT_TRUE(unc.open(QIODevice::WriteOnly));
    unc.write("#!/bin/sh\necho replaced\n");
    unc.close();
    qputenv("QB_TOOLS_DIR", dir.path().toLocal8Bit());
    EXPECT_TRUE(qb::HasCarriedTool("UNC"));
    EXPECT_TRUE(qb::CarriedTool("UNC").startsWith("#!/bin/sh"));
    EXPECT_EQ(qb::CarriedTool("1").left(4), QByteArray::fromHex("7f454c46")); // the rest stay
    qunsetenv("QB_TOOLS_DIR");
    EXPECT_EQ(qb::CarriedTool("UNC").left(4), QByteArray::fromHex("7f454c46"));
    EXPECT_FALSE(qb::HasCarriedTool("NOPE"));
    EXPECT_THROW(qb::CarriedTool("NOPE"), std::runtime_error);
}
