// The multiboot page's image lists end to end: the selection rules, the drawing of the markers,
// delete with renumbering, rename, the default boot entry and the size, against the simulated
// receiver's hard disk.
#include "mb_fixture.h"

#include "core/messages.h"

#include <QPainter>

#include <sys/mount.h>

using qb::BoxKind;
using qb::BoxResult;
using ::testing::HasSubstr;

class MbList : public MbPageTest {
  protected:
    void SetUp() override {
        MbPageTest::SetUp();
        images = {"Zero", "One", "Two", "Three"};
        bootEntry = 4;
    }

    // A click on a line as the user makes it: press, then click.
    void clickLine(QListWidget* list, int row) {
        const QRect r = list->visualItemRect(list->item(row));
        Form1->LB_imgMouseDown(list, r.center());
        list->setCurrentRow(row);
        Form1->LB_imgClick(list);
    }

    QString menu(int boot, const QStringList& names) const {
        return QString::fromLatin1(
            qb::WriteBootMenu(boot, int(names.size()) + 1, flashName, names, textAlign, menuColor));
    }
    QString menuOnDevice() const { return QString::fromLatin1(receiver.file(mp + "/tools/lcdmenu.conf")); }
    QString markerOf(int k) const { return QString::fromLatin1(receiver.file(folder(k) + "/marker")); }

    void deleteLine(int row) {
        clickLine(Form1->LB_img, row);
        ui.boxAnswers = {BoxResult::Yes};
        const size_t before = ui.boxes.size();
        qb::RunGuarded([&] { Form1->SBrimuovi->click(); });
        // A stray Enter must not delete an image.
        if (ui.boxes.size() > before) EXPECT_EQ(ui.boxes[before].buttons, qb::BoxButtons::YesNoDefaultNo);
    }
    // The removals and renames of image folders the receiver got, in order, joined by " | ".
    std::string removals() const {
        QStringList out;
        for (const QString& l : receiver.commandLog())
            if (l.startsWith("rm -rf " + mp + "/image") || l.startsWith("mv " + mp + "/image"))
                out << l.section(';', 0, 0);
        return out.join(" | ").toStdString();
    }
};

#define START_LIST_RECEIVER_OR_SKIP(running)                                                                 \
    do {                                                                                                     \
        putDevice(running);                                                                                  \
        START_RECEIVER_OR_SKIP();                                                                            \
        detect();                                                                                            \
    } while (0)

TEST_F(MbList, DeleteRenumbersAndKeepsTheDefaultImage) {
    // Folder 1 out of four; the default entry follows its image, the deleted default goes to the
    // flash entry.
    struct Case {
        int boot, after;
    } cases[] = {{4, 3}, {3, 2}, {2, 0}, {1, 1}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.boot);
        bootEntry = c.boot;
        scenario = qb::sim::Scenario();
        putDevice();
        START_RECEIVER_OR_SKIP();
        detect();
        deleteLine(1);
        ASSERT_EQ(ui.boxes.size(), 1u) << ui.boxes.back().text.toStdString();
        EXPECT_EQ(ui.boxes[0].text, Form1->GetStr(152) + " \"One\"?");
        EXPECT_EQ(removals(),
                  "rm -rf /hdd/image/1 | mv /hdd/image/2 /hdd/image/1 | mv /hdd/image/3 /hdd/image/2");
        EXPECT_EQ(markerOf(0), "folder of Zero");
        EXPECT_EQ(markerOf(1), "folder of Two");
        EXPECT_EQ(markerOf(2), "folder of Three");
        EXPECT_FALSE(receiver.exists(folder(3)));
        EXPECT_EQ(Form1->ImageCount, 4);
        EXPECT_EQ(Form1->BootImage, c.after);
        EXPECT_EQ(listed(), QStringList({"Zero", "Two", "Three"}));
        EXPECT_EQ(menuOnDevice(), menu(c.after, {"Zero", "Two", "Three"}));
        EXPECT_EQ(Form1->ST_immagini->text(), Form1->GetStr(74) + " 4");
        expectClosed();
        EXPECT_TRUE(SimpleWaitForm->isHidden());
        ui.boxes.clear();
    }
}

TEST_F(MbList, DeleteTheOnlyImage) {
    images = {"Only"};
    bootEntry = 1;
    START_LIST_RECEIVER_OR_SKIP(QString());
    deleteLine(0);
    EXPECT_EQ(removals(), "rm -rf /hdd/image/0");
    EXPECT_FALSE(receiver.exists(folder(0)));
    EXPECT_EQ(Form1->ImageCount, 1);
    EXPECT_EQ(Form1->BootImage, 0);
    EXPECT_EQ(menuOnDevice(), menu(0, {}));
    EXPECT_EQ(Form1->LB_img->count(), 0);
}

TEST_F(MbList, RunningImageAndTheImagesBeforeItAreNotDeleted) {
    images = {"Zero", "One", "Two"};
    START_LIST_RECEIVER_OR_SKIP("One");
    ASSERT_EQ(Form1->RunningImage, 2);
    Form1->MB_DeleteImage(1);
    Form1->MB_DeleteImage(0);
    ASSERT_EQ(ui.boxes.size(), 2u);
    EXPECT_EQ(ui.boxes[0].text, texts({84, 85}) + CR + CR + Form1->GetStr(86));
    EXPECT_EQ(ui.boxes[1].text,
              texts({87, 88}) + CR + CR + texts({89, 90, 91}) + CR + CR + Form1->GetStr(86));
    EXPECT_TRUE(receiver.commandLog().isEmpty());
    EXPECT_EQ(menuOnDevice(), QString::fromLatin1(menuFile()));
    ui.boxes.clear();
    Form1->MB_DeleteImage(2);
    EXPECT_TRUE(ui.boxes.empty()) << ui.boxes.front().text.toStdString();
    EXPECT_EQ(removals(), "rm -rf /hdd/image/2");
    EXPECT_EQ(listed(), QStringList({"Zero", "One"}));
}

// The page was detected with the flash image running; since then the receiver started image
// folder 1 (a restart the page did not see). The delete asks the receiver before it removes
// anything, and refuses by what runs now.
TEST_F(MbList, DeleteAsksTheReceiverWhichImageRunsNow) {
    images = {"Zero", "One", "Two"};
    START_LIST_RECEIVER_OR_SKIP(QString());
    ASSERT_EQ(Form1->RunningImage, 0);
    receiver.setFile("/Image.info", qb::ImageInfoText("One"));
    struct Case {
        int k;
        QString says;
    } cases[] = {{1, texts({84, 85}) + CR + CR + Form1->GetStr(86)},
                 {0, texts({87, 88}) + CR + CR + texts({89, 90, 91}) + CR + CR + Form1->GetStr(86)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.k);
        ui.boxes.clear();
        Form1->MB_DeleteImage(c.k);
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].text, c.says);
        EXPECT_EQ(ui.boxes[0].kind, BoxKind::Error);
        EXPECT_EQ(removals(), "");
        EXPECT_EQ(Form1->RunningImage, 2);
        EXPECT_TRUE(Form1->isEnabled());
        EXPECT_FALSE(Form1->IdTelnet1.Connected());
    }
    // A running image the lists do not name: nothing is deleted on a guess.
    receiver.setFile("/Image.info", qb::ImageInfoText("Elsewhere"));
    ui.boxes.clear();
    qb::RunGuarded([&] { Form1->MB_DeleteImage(2); });
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, qb::msg::DeleteRunningUnknown);
    EXPECT_EQ(removals(), "");
    EXPECT_EQ(menuOnDevice(), QString::fromLatin1(menuFile()));
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(markerOf(k), "folder of " + images[k]) << k;
}

// Lists that did not come whole from the boot menu file are never written back.
TEST_F(MbList, ListsNotWholeRefuseTheOperationsThatWriteTheMenu) {
    START_LIST_RECEIVER_OR_SKIP(QString());
    Form1->ImageCount = images.size() + 3; // the file named more entries than it gave names
    ASSERT_FALSE(Form1->MB_ListsWhole());
    for (const char* what : {"delete", "boot entry"}) {
        SCOPED_TRACE(what);
        ui.boxes.clear();
        clickLine(Form1->LB_img, 1);
        ui.boxAnswers = {BoxResult::Yes};
        qb::RunGuarded([&] { (std::string(what) == "delete" ? Form1->SBrimuovi : Form1->SBboot)->click(); });
        ASSERT_FALSE(ui.boxes.empty());
        EXPECT_EQ(ui.boxes.back().text, qb::msg::ListNotFromMenu);
        EXPECT_EQ(ui.boxes.back().kind, BoxKind::Error);
    }
    EXPECT_TRUE(receiver.commandLog().isEmpty());
    EXPECT_EQ(menuOnDevice(), QString::fromLatin1(menuFile()));
}

// A folder the receiver cannot rename (a mount point) stops the renumbering: the error names the
// folders there are, the boot menu names the ones without a gap, and the page detects again.
TEST_F(MbList, FailingMoveStopsWithTheTrueState) {
    START_LIST_RECEIVER_OR_SKIP(QString());
    const QByteArray busy = QFile::encodeName(receiver.rootPath() + folder(3));
    ASSERT_EQ(::mount(busy.constData(), busy.constData(), nullptr, MS_BIND, nullptr), 0);
    deleteLine(1);
    ::umount2(busy.constData(), MNT_DETACH);
    EXPECT_EQ(removals(),
              "rm -rf /hdd/image/1 | mv /hdd/image/2 /hdd/image/1 | mv /hdd/image/3 /hdd/image/2");
    ASSERT_EQ(ui.boxes.size(), 2u);
    EXPECT_EQ(ui.boxes[1].kind, BoxKind::Error);
    EXPECT_EQ(ui.boxes[1].text, qb::msg::DeleteMoveFailed("/hdd/image/3", "/hdd/image/2",
                                                          "image/0, image/1, image/3", "image/0 to image/1"));
    // Boot entry 4 (Three) is no longer in the menu: the flash entry boots.
    EXPECT_EQ(menuOnDevice(), menu(0, {"Zero", "Two"}));
    // Detected again: the lists are what the receiver's boot menu says.
    EXPECT_EQ(Form1->MountPoint, mp);
    EXPECT_EQ(listed(), QStringList({"Zero", "Two"}));
    EXPECT_EQ(Form1->ImageCount, 3);
    EXPECT_EQ(Form1->BootImage, 0);
    EXPECT_EQ(markerOf(3), "folder of Three");
    EXPECT_TRUE(Form1->isEnabled());
}

TEST_F(MbList, FailingRemoveChangesNothing) {
    START_LIST_RECEIVER_OR_SKIP(QString());
    const QString inside = receiver.rootPath() + folder(1) + "/busy";
    QDir().mkpath(inside);
    const QByteArray busy = QFile::encodeName(inside);
    ASSERT_EQ(::mount(busy.constData(), busy.constData(), nullptr, MS_BIND, nullptr), 0);
    deleteLine(1);
    ::umount2(busy.constData(), MNT_DETACH);
    EXPECT_EQ(removals(), "rm -rf /hdd/image/1");
    ASSERT_EQ(ui.boxes.size(), 2u);
    EXPECT_EQ(ui.boxes[1].text, qb::msg::DeleteRemoveFailed("/hdd/image/1"));
    EXPECT_EQ(menuOnDevice(), QString::fromLatin1(menuFile()));
    EXPECT_EQ(listed(), images);
    EXPECT_EQ(markerOf(2), "folder of Two");
}

TEST_F(MbList, Rename) {
    START_LIST_RECEIVER_OR_SKIP(QString());
    // The flash entry: only the boot menu file carries its name.
    clickLine(Form1->LB_inflash, 0);
    answerName("New_flash,1/2");
    qb::RunGuarded([&] { Form1->SBrinomina->click(); });
    EXPECT_EQ(proposedName, flashName);
    EXPECT_EQ(Form1->LB_inflash->item(0)->text(), "New flash 1 2");
    EXPECT_EQ(menuOnDevice(),
              QString::fromLatin1(qb::WriteBootMenu(4, 5, "New flash 1 2", images, textAlign, menuColor)));
    EXPECT_TRUE(receiver.ftpLog().filter("Image.info").isEmpty());
    // Image 1: the boot menu and its Image.info; quotes, dollar and backquotes stay literal.
    clickLine(Form1->LB_img, 1);
    answerName("a\"b$c`d`:e");
    qb::RunGuarded([&] { Form1->SBrinomina->click(); });
    EXPECT_EQ(proposedName, "One");
    const QStringList renamed = {"Zero", "a\"b$c`d` e", "Two", "Three"};
    EXPECT_EQ(listed(), renamed);
    EXPECT_EQ(menuOnDevice(),
              QString::fromLatin1(qb::WriteBootMenu(4, 5, "New flash 1 2", renamed, textAlign, menuColor)));
    EXPECT_EQ(receiver.file(folder(1) + "/Image.info"), "name=a\"b$c`d` e\n");
    EXPECT_EQ(receiver.file(folder(2) + "/Image.info"), "name=Two\n");
    for (const QString& line : receiver.commandLog())
        EXPECT_FALSE(line.contains("b$c")) << line.toStdString();
    expectClosed();
}

TEST_F(MbList, RenameWithoutReceiverKeepsTheOldName) {
    START_LIST_RECEIVER_OR_SKIP(QString());
    clickLine(Form1->LB_img, 2);
    receiver.stop();
    answerName("Lost");
    qb::RunGuarded([&] { Form1->SBrinomina->click(); });
    EXPECT_EQ(listed(), images);
    ASSERT_FALSE(ui.boxes.empty());
    EXPECT_EQ(ui.boxes.back().text.section(CR, 0, 0), Form1->GetStr(33) + " 127.0.0.1");
    EXPECT_TRUE(Form1->isEnabled());
}

TEST_F(MbList, BootEntryAndTheRestartQuestion) {
    START_LIST_RECEIVER_OR_SKIP(QString());
    // The current default entry: the boot button stays off.
    clickLine(Form1->LB_img, 3);
    EXPECT_FALSE(Form1->SBboot->isEnabled());
    clickLine(Form1->LB_img, 2);
    ASSERT_TRUE(Form1->SBboot->isEnabled());
    ui.boxAnswers = {BoxResult::No};
    qb::RunGuarded([&] { Form1->SBboot->click(); });
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].kind, BoxKind::Confirmation);
    EXPECT_EQ(ui.boxes[0].text,
              "\"Two\" " + Form1->GetStr(163) + CR + Form1->GetStr(164) + CR + CR + Form1->GetStr(165));
    EXPECT_EQ(Form1->BootImage, 3);
    EXPECT_EQ(menuOnDevice(), menu(3, images));
    EXPECT_THAT(log().toStdString(), ::testing::Not(HasSubstr("admin?command=reboot")));
    expectClosed();

    // The flash entry, and Yes: the soft restart after the connection is closed.
    clickLine(Form1->LB_inflash, 0);
    ASSERT_TRUE(Form1->SBboot->isEnabled());
    ui.boxAnswers = {BoxResult::Yes};
    qb::RunGuarded([&] { Form1->SBboot->click(); });
    EXPECT_EQ(Form1->BootImage, 0);
    EXPECT_EQ(menuOnDevice(), menu(0, images));
    EXPECT_EQ(receiver.webCalls().filter("admin").size(), 1) << receiver.webCalls().join(" ").toStdString();
}

TEST_F(MbList, FlashEntryThatIsTheDefaultKeepsTheBootButtonOff) {
    bootEntry = 0;
    START_LIST_RECEIVER_OR_SKIP(QString());
    clickLine(Form1->LB_inflash, 0);
    EXPECT_FALSE(Form1->SBboot->isEnabled());
    clickLine(Form1->LB_img, 0);
    EXPECT_TRUE(Form1->SBboot->isEnabled());
}

// After a delete the page shows the device's new room, with the default beep.
TEST_F(MbList, DeleteShowsTheNewFreeSpace) {
    images = {"Zero", "One"};
    START_LIST_RECEIVER_OR_SKIP(QString());
    receiver.knob("df_free_kb", "/hdd=424242");
    ui.beeps.clear();
    deleteLine(1);
    EXPECT_EQ(removals(), "rm -rf /hdd/image/1");
    EXPECT_EQ(Form1->ST_MBfreeSpace->text(), Form1->GetStr(75) + " 424242 Kb");
    EXPECT_EQ(Form1->FreeSpaceKb, 424242);
    ASSERT_FALSE(ui.beeps.empty());
    EXPECT_EQ(ui.beeps.back(), 0);
}

TEST_F(MbList, SizeThroughDu) {
    START_LIST_RECEIVER_OR_SKIP(QString());
    receiver.setFile(folder(2) + "/data", QByteArray(300 * 1024, 'd'));
    QProcess du;
    du.start("du", {"-s", "-k", receiver.rootPath() + folder(2)});
    ASSERT_TRUE(du.waitForFinished());
    const QString kb = QString::fromLocal8Bit(du.readAll()).section('\t', 0, 0);
    ASSERT_GE(kb.toInt(), 300);

    clickLine(Form1->LB_img, 2);
    qb::RunGuarded([&] { Form1->SB_imageSize->click(); });
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].kind, BoxKind::Information);
    EXPECT_EQ(ui.boxes[0].text, "Two" + CR + kb + " Kb");
    EXPECT_EQ(shellLines("du -s"), QStringList({"du -s /hdd/image/2"}));
    EXPECT_TRUE(SimpleWaitForm->isHidden());

    // A folder du cannot read: the size is unknown, never the folder number.
    QDir(receiver.rootPath() + folder(3)).removeRecursively();
    clickLine(Form1->LB_img, 3);
    qb::RunGuarded([&] { Form1->SB_imageSize->click(); });
    ASSERT_EQ(ui.boxes.size(), 2u);
    EXPECT_EQ(ui.boxes[1].text.section(CR, 0, 1), "Three" + CR + qb::msg::ImageSizeUnknown);
    EXPECT_THAT(ui.boxes[1].text.toStdString(), HasSubstr("/hdd/image/3"));

    // No receiver: the connection's error, then the size box.
    receiver.stop();
    qb::RunGuarded([&] { Form1->SB_imageSize->click(); });
    ASSERT_EQ(ui.boxes.size(), 4u);
    EXPECT_EQ(ui.boxes[2].kind, BoxKind::Error);
    EXPECT_EQ(ui.boxes[3].text, "Three" + CR + qb::msg::ImageSizeUnknown);
    expectClosed();
}

TEST_F(MbList, SelectionRules) {
    START_LIST_RECEIVER_OR_SKIP(QString());
    QPushButton* buttons[] = {Form1->SBrimuovi, Form1->SBrinomina, Form1->SBboot, Form1->SB_imageSize,
                              Form1->SBbackup};
    auto states = [&] {
        std::vector<bool> out;
        for (QPushButton* b : buttons)
            out.push_back(b->isEnabled());
        return out;
    };
    using V = std::vector<bool>;
    EXPECT_EQ(states(), V(5, false));
    clickLine(Form1->LB_inflash, 0);
    EXPECT_EQ(states(), (V{false, true, true, false, false}));
    EXPECT_EQ(Form1->LastClickedList, Form1->LB_inflash);
    clickLine(Form1->LB_img, 0);
    EXPECT_EQ(states(), V(5, true));
    EXPECT_TRUE(Form1->LB_inflash->selectedItems().isEmpty());
    EXPECT_EQ(Form1->LastClickedList, Form1->LB_img);
    clickLine(Form1->LB_img, 3); // the default entry
    EXPECT_EQ(states(), (V{true, true, false, true, true}));
    // A press beside the rows: no line selected, every button off.
    Form1->LB_imgMouseDown(Form1->LB_img, QPoint(5, Form1->LB_img->viewport()->height() - 2));
    EXPECT_TRUE(Form1->LB_img->selectedItems().isEmpty());
    EXPECT_EQ(states(), V(5, false));

    // With no selection every button does nothing, even when enabled.
    for (QPushButton* b : buttons)
        b->setEnabled(true);
    Form1->LB_img->clearSelection();
    Form1->LB_inflash->clearSelection();
    for (QPushButton* b : {Form1->SBrimuovi, Form1->SBboot, Form1->SB_imageSize})
        qb::RunGuarded([&] { b->click(); });
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_TRUE(receiver.commandLog().isEmpty());
}

// The markers as drawn: the pixels at their places are the marker pictures over the line.
TEST_F(MbList, MarkersAreDrawn) {
    images = {"Zero", "One", "Two"};
    bootEntry = 3;
    START_LIST_RECEIVER_OR_SKIP("Two");
    ASSERT_EQ(Form1->RunningImage, 3);
    Form1->resize(900, 640);
    Form1->Shown = true; // the start-up ran already
    Form1->show();
    Form1->PageControl1->setCurrentIndex(1);
    qb::ProcessMessages();

    auto expectMarker = [&](QListWidget* list, int row, const QPixmap& marker, int x, bool present) {
        const QImage shot = list->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const QRect r =
            list->visualItemRect(list->item(row)).translated(list->viewport()->geometry().topLeft());
        QImage expected(13, 13, QImage::Format_ARGB32);
        expected.fill(list->palette().color(QPalette::Base));
        {
            QPainter p(&expected);
            p.drawImage(0, 0, marker.toImage());
        }
        const int left = x < 0 ? r.left() + r.width() - 13 : r.left();
        const QImage got = shot.copy(left, r.top() + 2, 13, 13);
        if (present)
            EXPECT_EQ(got, expected) << "row " << row;
        else
            EXPECT_NE(got, expected) << "row " << row;
    };
    const QPixmap running = Form1->Image3->pixmap();
    const QPixmap boot = Form1->Image4->pixmap();
    // Both markers on line 2 of LB_img (entry 3); none on the others, none on the flash entry.
    expectMarker(Form1->LB_img, 2, running, 0, true);
    expectMarker(Form1->LB_img, 2, boot, -1, true);
    for (int row : {0, 1}) {
        expectMarker(Form1->LB_img, row, running, 0, false);
        expectMarker(Form1->LB_img, row, boot, -1, false);
    }
    expectMarker(Form1->LB_inflash, 0, running, 0, false);
    expectMarker(Form1->LB_inflash, 0, boot, -1, false);

    // The flash entry runs and boots: both markers there.
    Form1->RunningImage = 0;
    Form1->BootImage = 0;
    Form1->LB_img->viewport()->update();
    Form1->LB_inflash->viewport()->update();
    qb::ProcessMessages();
    expectMarker(Form1->LB_inflash, 0, running, 0, true);
    expectMarker(Form1->LB_inflash, 0, boot, -1, true);
    expectMarker(Form1->LB_img, 2, running, 0, false);
    Form1->hide();
}
