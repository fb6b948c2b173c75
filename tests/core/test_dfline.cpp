#include "core/dfline.h"

#include <gtest/gtest.h>

TEST(DfLine, AvailableColumn) {
    struct Case {
        std::string line;
        std::optional<std::string> field;
    } cases[] = {
        {"/dev/scsi/host0/bus0/target0/lun0/part1   1003504    123456    880048  12% /mnt/usb", " 880048"},
        // the entry wrapped by df: the second line holds the numbers and the mount point
        {"                       1003504    123456    880048  12% /hdd", " 880048"},
        {"tmpfs 100 0 100 0% /tmp", " 100"},
        {"/mnt/usb", std::nullopt},              // no percent sign
        {"12%", std::nullopt},                   // nothing in front
        {" 12% /mnt/usb", std::nullopt},          // no Available column
        {"a b c USE% /mnt/usb", std::nullopt},   // a header: not a number
        {"x 100 50 5O 2% /mnt/usb", std::nullopt}, // letter O in place of zero
    };
    for (const auto& c : cases)
        EXPECT_EQ(qb::DfAvailableField(c.line), c.field) << c.line;
}

TEST(DfLine, DuSize) {
    EXPECT_EQ(qb::DuSizeKb(" 20480\t/mnt/usb/image/1"), 20480);
    EXPECT_EQ(qb::DuSizeKb("du: /x: No such file"), std::nullopt);
}
