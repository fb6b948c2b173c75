// Shell lines built from many parts stay short enough for the receiver's line editor, and no part
// is cut or lost.
#include "main.h"

#include <gtest/gtest.h>

TEST(ShellChunks, PartsStayWholeAndLinesShort) {
    struct Case {
        const char* what;
        int parts;
        int partLength;
        int lines; // expected number of lines
    } cases[] = {
        {"nothing", 0, 10, 0},
        {"one part", 1, 10, 1},
        {"a few fit on one line", 5, 40, 1},
        {"many go over several lines", 60, 40, 4},
        {"a part longer than a line stays whole", 2, 900, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QStringList parts;
        for (int i = 0; i < c.parts; ++i)
            parts << QString("p%1-").arg(i, 3, 10, QChar('0')).leftJustified(c.partLength, 'x');
        const QStringList lines = TForm1::ShellChunks(parts, " && ", "rm -rf ");
        EXPECT_EQ(lines.size(), c.lines);
        QStringList back;
        for (const QString& line : lines) {
            EXPECT_TRUE(line.startsWith("rm -rf ")) << line.toStdString();
            if (c.partLength < 700) EXPECT_LE(line.size(), 700 + 7) << line.toStdString();
            back << line.mid(7).split(" && ");
        }
        EXPECT_EQ(back, parts);
    }
}
