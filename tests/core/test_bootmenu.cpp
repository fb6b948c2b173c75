#include "core/bootmenu.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using qb::BootMenu;
using qb::BootMenuError;

namespace {

const QByteArray kExample =
    "default_entry=2\nline_spacing=3\nmenu_items=F,A,B,\ntext_align=1\nmenu_color=3\n";

BootMenu Read(const QByteArray& bytes, QStringList* logged = nullptr) {
    return qb::ReadBootMenu(bytes, "/mnt/usb/tools/lcdmenu.conf", [&](const QString& l) {
        if (logged) *logged << l;
    });
}

} // namespace

TEST(BootMenu, ReadsTheExampleAndLogsEveryLine) {
    QStringList logged;
    const BootMenu m = Read(kExample, &logged);
    EXPECT_EQ(m.defaultEntry, 2);
    EXPECT_EQ(m.entryCount, 3);
    EXPECT_EQ(m.textAlign, 1);
    EXPECT_EQ(m.menuColor, 3);
    EXPECT_EQ(m.menuText, QString("F,A,B,"));
    EXPECT_EQ(m.names, QStringList({"F", "A", "B"}));
    EXPECT_EQ(logged, QStringList({"default_entry=2", "line_spacing=3", "menu_items=F,A,B,", "text_align=1",
                                   "menu_color=3"}));
}

TEST(BootMenu, WritesTheExampleByteForByte) {
    EXPECT_EQ(qb::WriteBootMenu(2, 3, "F", {"A", "B"}, 1, 3), kExample);
    // Negative numbers with a minus sign; no image gives the flash entry alone.
    EXPECT_EQ(
        qb::WriteBootMenu(-1, 1, "Flash", {}, -7, 0),
        QByteArray("default_entry=-1\nline_spacing=1\nmenu_items=Flash,\ntext_align=-7\nmenu_color=0\n"));
    // Latin-1 out, as the receiver reads it.
    EXPECT_EQ(qb::WriteBootMenu(0, 2, "Fl\u00e4sh", {"Bild"}, 0, 0).mid(42, 6), QByteArray("Fl\xe4sh,"));
}

TEST(BootMenu, RoundTrip) {
    struct Case {
        int def, count, align, colour;
        QString flash;
        QStringList images;
    } cases[] = {
        {0, 1, 0, 0, "Flash", {}},
        {2, 3, 1, 3, "F", {"A", "B"}},
        {5, 6, -2, 255, "my flash image", {"one", "two two", "three", "line_spacing=9", "x"}},
        {1, 3, 0, 0, "", {"", "B"}},
    };
    for (const Case& c : cases) {
        const BootMenu m = Read(qb::WriteBootMenu(c.def, c.count, c.flash, c.images, c.align, c.colour));
        QStringList all{c.flash};
        all << c.images;
        EXPECT_EQ(m.names, all);
        EXPECT_EQ(m.defaultEntry, c.def);
        EXPECT_EQ(m.entryCount, c.count);
        EXPECT_EQ(m.textAlign, c.align);
        EXPECT_EQ(m.menuColor, c.colour);
    }
}

TEST(BootMenu, ReadingCases) {
    struct Case {
        const char* what;
        QByteArray bytes;
        std::optional<int> def, count, align, colour;
        QStringList names;
    } cases[] = {
        {"CR LF lines",
         "default_entry=1\r\nline_spacing=2\r\nmenu_items=F,A,\r\ntext_align=4\r\nmenu_color=5\r\n",
         1,
         2,
         4,
         5,
         {"F", "A"}},
        {"no final line end",
         "line_spacing=2\nmenu_items=F,A,",
         std::nullopt,
         2,
         std::nullopt,
         std::nullopt,
         {"F", "A"}},
        {"missing keys stay empty",
         "line_spacing=1\nmenu_items=F,\n",
         std::nullopt,
         1,
         std::nullopt,
         std::nullopt,
         {"F"}},
        {"no line_spacing: no names",
         "default_entry=0\nmenu_items=F,A,B,\n",
         0,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         {}},
        {"zero entries", "line_spacing=0\nmenu_items=F,\n", std::nullopt, 0, std::nullopt, std::nullopt, {}},
        {"later keys replace earlier",
         "line_spacing=1\nmenu_items=X,\nmenu_items=Y,\nline_spacing=2\nmenu_items=F,A,\n",
         std::nullopt,
         2,
         std::nullopt,
         std::nullopt,
         {"F", "A"}},
        {"a name holding another key",
         "line_spacing=2\nmenu_items=F,line_spacing=7,\n",
         std::nullopt,
         2,
         std::nullopt,
         std::nullopt,
         {"F", "line_spacing=7"}},
        {"more names than announced",
         "line_spacing=2\nmenu_items=F,A,B,C,\n",
         std::nullopt,
         2,
         std::nullopt,
         std::nullopt,
         {"F", "A"}},
        {"last name without its comma",
         "line_spacing=3\nmenu_items=F,A,B\n",
         std::nullopt,
         3,
         std::nullopt,
         std::nullopt,
         {"F", "A", "B"}},
        {"sign and leading blanks",
         "default_entry= +2\ntext_align=-1\nline_spacing=  1\nmenu_items=F,\n",
         2,
         1,
         -1,
         std::nullopt,
         {"F"}},
        {"unknown lines pass",
         "# comment\n\nline_spacing=1\nmenu_items=F,\nfont=big\n",
         std::nullopt,
         1,
         std::nullopt,
         std::nullopt,
         {"F"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const BootMenu m = Read(c.bytes);
        EXPECT_EQ(m.defaultEntry, c.def);
        EXPECT_EQ(m.entryCount, c.count);
        EXPECT_EQ(m.textAlign, c.align);
        EXPECT_EQ(m.menuColor, c.colour);
        EXPECT_EQ(m.names, c.names);
    }
}

TEST(BootMenu, LimitsCutWithAWarning) {
    const QString longName = QString(40, 'n');
    QStringList logged;
    BootMenu m = Read("line_spacing=2\nmenu_items=F," + longName.toLatin1() + ",\n", &logged);
    ASSERT_EQ(m.names.size(), 2);
    EXPECT_EQ(m.names[1], QString(29, 'n'));
    EXPECT_EQ(logged.filter(QRegularExpression("^WARN: ")).size(), 1);

    // The menu text keeps 599 characters: 60 names of 9 characters and a comma, the last one cut.
    QByteArray items;
    for (int i = 0; i < 60; ++i)
        items += QByteArray::number(100000000 + i) + ',';
    logged.clear();
    m = Read("line_spacing=60\nmenu_items=" + items + "\n", &logged);
    EXPECT_EQ(m.menuText->size(), 599);
    ASSERT_EQ(m.names.size(), 60);
    EXPECT_EQ(m.names[59], QString("100000059"));
    EXPECT_EQ(logged.filter(QRegularExpression("^WARN: ")).size(), 1);
    // ... so a 61st name beyond the limit is gone and the count is refused.
    items += "toolong,";
    EXPECT_THROW(Read("line_spacing=61\nmenu_items=" + items + "\n"), BootMenuError);
}

TEST(BootMenu, MalformedFilesAreRefusedNamingFileAndLine) {
    struct Case {
        const char* what;
        QByteArray bytes;
        const char* mentions;
    } cases[] = {
        {"value after a leading blank", " default_entry=2\nline_spacing=1\nmenu_items=F,\n", "line 1"},
        {"not a number", "line_spacing=three\nmenu_items=F,\n", "line 1"},
        {"trailing text", "default_entry=2 x\n", "line 1"},
        {"hex is no decimal", "menu_color=$1F\n", "line 1"},
        {"empty value", "text_align=\n", "line 1"},
        {"too large for an integer", "menu_color=99999999999\n", "line 1"},
        {"negative count", "line_spacing=-1\nmenu_items=F,\n", "line 1"},
        {"count above 100", "line_spacing=101\nmenu_items=F,\n", "line 1"},
        {"fewer names than announced", "default_entry=0\nline_spacing=3\nmenu_items=F,A,\n", "line 3"},
        {"names announced, none given", "line_spacing=2\n", "2 menu entries"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            Read(c.bytes);
            ADD_FAILURE() << "accepted";
        } catch (const BootMenuError& e) {
            const QString message = QString::fromStdString(e.what());
            EXPECT_TRUE(message.contains("/mnt/usb/tools/lcdmenu.conf")) << e.what();
            EXPECT_TRUE(message.contains(c.mentions)) << e.what();
        }
    }
}

TEST(BootMenu, WriterRefusesNamesThatBreakTheFile) {
    for (const QString& bad : {QString("a,b"), QString("a\nb"), QString("a\rb")}) {
        EXPECT_THROW(qb::WriteBootMenu(0, 2, "F", {bad}, 0, 0), BootMenuError);
        EXPECT_THROW(qb::WriteBootMenu(0, 1, bad, {}, 0, 0), BootMenuError);
    }
}

TEST(ImageInfo, FirstLineNameAndText) {
    EXPECT_EQ(qb::ImageInfoFirstLine("name=AB\nsecond\n"), QString("name=AB"));
    EXPECT_EQ(qb::ImageInfoFirstLine("name=AB\r\n"), QString("name=AB"));
    EXPECT_EQ(qb::ImageInfoFirstLine("name=AB"), QString("name=AB"));
    EXPECT_EQ(qb::ImageInfoFirstLine(""), QString());
    EXPECT_EQ(qb::ImageInfoName("name=My image"), QString("My image"));
    EXPECT_EQ(qb::ImageInfoName("name="), QString());
    EXPECT_EQ(qb::ImageInfoName(" name=x"), std::nullopt);
    EXPECT_EQ(qb::ImageInfoText("My image"), QByteArray("name=My image\n"));
}

TEST(ImageInfo, RunningEntryRule) {
    struct Case {
        const char* what;
        QStringList names;
        QString info;
        int running;
    } cases[] = {
        {"no Image.info: the flash entry", {"F", "A", "AB"}, "", 0},
        {"an equal name wins over a later substring", {"F", "AB", "A"}, "name=AB", 1},
        {"equal name, the Part's example", {"F", "A", "AB"}, "name=AB", 2},
        {"no equal name: the last substring", {"F", "A", "B"}, "name=AB", 2},
        {"an empty name never matches", {"F", "", "Z"}, "name=X", 0},
        {"a piece of name= matches any line", {"F", "na", "Q"}, "name=X", 1},
        {"case-sensitive", {"F", "ab"}, "name=AB", 0},
        {"no name= prefix: substrings only", {"F", "Gemini"}, "Gemini 4.2", 1},
        {"equal to the flash entry", {"Flash", "Other"}, "name=Flash", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qb::RunningEntry(c.names, c.info), c.running) << c.what;
}
