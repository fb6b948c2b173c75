/*
 * Checks a most-recent-first list that holds at most five paths. Each test builds its own list, so
 * the order of adds within a test decides the expected rows. Paths go in through add, or through
 * loadOldestFirst for stored state, and come out newest first as full paths or bare names;
 * oldestFirst gives the reverse order, which loadOldestFirst takes back.
 */
#include "core/recent.h"

#include <gtest/gtest.h>

namespace {

TEST(RecentList, KeepsTheLastFiveNewestFirst) {
    qb::RecentList r;
    // The sixth add still returns true: it pushes out /img/1.img rather than being turned away.
    for (int i = 1; i <= 6; ++i)
        EXPECT_TRUE(r.add(QString("/img/%1.img").arg(i)));
    EXPECT_EQ(r.paths(), (QStringList{"/img/6.img", "/img/5.img", "/img/4.img", "/img/3.img", "/img/2.img"}));
    EXPECT_EQ(r.names(), (QStringList{"6.img", "5.img", "4.img", "3.img", "2.img"}));
}

TEST(RecentList, DuplicateInAnotherCaseChangesNothing) {
    qb::RecentList r;
    r.add("/a/One.img");
    r.add("/a/two.img");
    r.add("/a/three.img");
    const QStringList before = r.paths();
    // One.img sits in the last row here, and a match that differs only in case neither moves it up
    // nor respells it.
    EXPECT_FALSE(r.add("/A/ONE.IMG")); // not the top entry
    EXPECT_FALSE(r.add("/a/three.img"));
    EXPECT_FALSE(r.add(""));
    EXPECT_EQ(r.paths(), before);
}

TEST(RecentList, SameFileNameFromTwoFolders) {
    qb::RecentList r;
    r.add("/first/x.img");
    r.add("/second dir/x.img");
    ASSERT_EQ(r.names(), (QStringList{"x.img", "x.img"}));
    EXPECT_TRUE(r.removeAt(1)); // the second row, from /first
    EXPECT_EQ(r.paths(), QStringList{"/second dir/x.img"});
    EXPECT_EQ(r.folderAt(0), "/second dir/");
    // One row is left, so 1 is just past the end.
    EXPECT_FALSE(r.removeAt(1));
    EXPECT_FALSE(r.removeAt(-1));
}

TEST(RecentList, EmptiedThenFilledAgain) {
    qb::RecentList r;
    r.add("/a.img");
    EXPECT_TRUE(r.removeAt(0));
    EXPECT_TRUE(r.isEmpty());
    EXPECT_TRUE(r.add("/a.img"));
    EXPECT_EQ(r.count(), 1);
}

TEST(RecentList, StoredOrderRoundTripAndVanishedFilesStay) {
    qb::RecentList r;
    r.add("/gone/1.img");
    r.add("/gone/2.img");
    r.add("/gone/3.img");
    const QStringList stored = r.oldestFirst();
    EXPECT_EQ(stored, (QStringList{"/gone/1.img", "/gone/2.img", "/gone/3.img"}));
    qb::RecentList back;
    back.loadOldestFirst(stored);
    EXPECT_EQ(back.paths(), r.paths());
}

TEST(RecentList, LoadSkipsDuplicatesAndKeepsTheNewestFive) {
    qb::RecentList r;
    // The second /1 is skipped because the first is still listed; /1 to /5 fill the list, then /6
    // and /7 push out /1 and /2.
    r.loadOldestFirst({"/1", "/2", "/1", "/3", "/4", "/5", "/6", "/7"});
    EXPECT_EQ(r.paths(), (QStringList{"/7", "/6", "/5", "/4", "/3"}));
}

TEST(RecentList, FileNameAndFolderOfAPath) {
    EXPECT_EQ(qb::RecentList::FileNameOf("/home/u/my image.img"), "my image.img");
    EXPECT_EQ(qb::RecentList::FileNameOf("plain.img"), "plain.img");
    qb::RecentList r;
    r.add("plain.img");
    EXPECT_EQ(r.folderAt(0), "");
}

} // namespace
