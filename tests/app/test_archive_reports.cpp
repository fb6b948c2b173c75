// The archive library's reports reach the user as warning boxes.
#include "archive/ktZip.h"
#include "main.h"
#include "platform/uihost.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

TEST(ArchiveReports, GoToTheWarningBox) {
    qb::ScriptedResponder ui;
    qb::UiResponder* previous = qb::UiHost::responder();
    qb::UiHost::setResponder(&ui);
    {
        TForm1 form; // connects the library's report hook
        QTemporaryDir dir;
        QFile bad(dir.filePath("bad.qbz"));
        ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
        // The archive is 66 bytes: 52 filler bytes, the four bytes that open a zip local file
        // header, then ten zeros where a header needs 26 more, so the entry breaks off inside its
        // header.
        bad.write(QByteArray(52, 'x') + QByteArray("PK\x03\x04", 4) + QByteArray(10, '\0'));
        bad.close();
        qb::TUnZip unzip;
        unzip.ArcName = dir.filePath("bad.qbz").toStdString();
        unzip.SetExtrPath(dir.path().toStdString());
        unzip.Extract();
        EXPECT_FALSE(unzip.LastReport().AllGood());
    }
    // Put back before the ASSERT below, whose early return would leave a pointer to the dead local
    // ui.
    qb::UiHost::setResponder(previous);
    ASSERT_FALSE(ui.boxes.empty());
    EXPECT_EQ(ui.boxes[0].kind, qb::BoxKind::Warning);
    EXPECT_FALSE(ui.boxes[0].text.isEmpty());
}
