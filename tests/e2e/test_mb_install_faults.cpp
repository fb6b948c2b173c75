// The install with the connection dropped at each of its shell lines in turn (un's included): it
// always ends, closes the connection and gives the window back, reports success only for an image
// that is whole and in the boot menu, never lets the boot menu name a half image, and shows what
// the boot menu holds.
#include "mb_fixture.h"

#include "core/messages.h"

using qb::BoxKind;
using qb::BoxResult;

class MbInstallFaults : public MbPageTest {
  protected:
    QString image;

    void SetUp() override {
        MbPageTest::SetUp();
        scenario.loopMounts = true;
        images = {"Old one"};
        putDevice();
        const e2e::FsTree sq = e2e::SquashTree();
        image = home.filePath("images/fault.img");
        e2e::WriteFile(image, e2e::MakeFlashImage(home.filePath("work"), e2e::CramTree(true), &sq));
    }

    // A fresh receiver with the device as the scenario has it, detected.
    bool fresh() {
        if (!startReceiver()) return false;
        detect();
        return true;
    }

    void install() {
        ui.boxAnswers = {BoxResult::Yes};
        answerName("Faulty");
        qb::RunGuarded([&] { Form1->DragDropPanel2FileDropped(image); });
    }
};

TEST_F(MbInstallFaults, ConnectionDroppedAtEachShellLine) {
    if (!fresh()) GTEST_SKIP() << qb::sim::SimReceiver::unavailableReason().toStdString();
    if (!qb::sim::SimReceiver::ppcUnavailableReason().isEmpty())
        GTEST_SKIP() << "PowerPC programs do not run here";
    install();
    ASSERT_EQ(ui.boxes.back().text, Form1->GetStr(83)) << "the clean run";
    const int lines = int(receiver.commandLog().size());
    ASSERT_GT(lines, 5);
    const QByteArray menuBefore = menuFile();

    for (int n = 1; n <= lines; ++n) {
        SCOPED_TRACE("connection dropped at shell line " + std::to_string(n));
        ASSERT_TRUE(fresh());
        receiver.knob("drop_at_line", n);
        install();
        EXPECT_TRUE(Form1->isEnabled());
        EXPECT_FALSE(Form1->IdTelnet1.Connected());
        EXPECT_FALSE(QDir(Form1->TempFolder).exists());
        EXPECT_FALSE(Form1->TaroccoTimer1->isActive());
        EXPECT_FALSE(Form1->MBFlashTimer->isActive());
        ASSERT_FALSE(ui.boxes.empty());
        const qb::ShownBox& last = ui.boxes.back();
        const bool success = last.kind == BoxKind::Information && last.text.startsWith(Form1->GetStr(83));
        const QByteArray menuAfter = receiver.file(mp + "/tools/lcdmenu.conf");
        const QByteArray menuWith =
            qb::WriteBootMenu(2, 3, flashName, {"Old one", "Faulty"}, textAlign, menuColor);
        EXPECT_TRUE(menuAfter == menuBefore || menuAfter == menuWith) << menuAfter.toStdString();
        if (success) {
            EXPECT_EQ(menuAfter, menuWith);
        } else {
            EXPECT_EQ(last.kind, BoxKind::Error) << last.text.toStdString();
        }
        // A boot entry always names a whole image.
        if (menuAfter == menuWith) {
            EXPECT_EQ(receiver.file(folder(1) + "/Image.info"), "name=Faulty\n");
            EXPECT_TRUE(receiver.exists(folder(1) + "/go"));
            EXPECT_TRUE(receiver.exists(folder(1) + "/etc/init.d/rcS_org"));
        }
        // The page shows what the receiver's boot menu holds (or no device, after a failed detection).
        if (!Form1->MountPoint.isEmpty()) {
            EXPECT_EQ(listed(), menuAfter == menuWith ? QStringList({"Old one", "Faulty"}) : images);
            EXPECT_EQ(Form1->ImageCount, listed().size() + 1);
        }
        EXPECT_EQ(receiver.file(folder(0) + "/marker"), "folder of Old one");
    }
}

// The delete and the choice of the boot entry with the connection dropped at each of their shell
// lines: they end with the window back, and the page then shows what the receiver's boot menu holds.
class MbListFaults : public MbPageTest {
  protected:
    void SetUp() override {
        MbPageTest::SetUp();
        images = {"Zero", "One", "Two", "Three"};
        bootEntry = 4;
        putDevice();
    }
    bool fresh() {
        if (!startReceiver()) return false;
        detect();
        return true;
    }
    QStringList menuNames() {
        const qb::BootMenu m = qb::ReadBootMenu(receiver.file(mp + "/tools/lcdmenu.conf"), "lcdmenu.conf",
                                                [](const QString&) {});
        return m.names.mid(1);
    }
    void select(int row) {
        Form1->LB_img->setCurrentRow(row);
        Form1->LB_imgClick(Form1->LB_img);
    }
};

TEST_F(MbListFaults, DeleteAndBootEntryDroppedAtEachShellLine) {
    if (!fresh()) GTEST_SKIP() << qb::sim::SimReceiver::unavailableReason().toStdString();
    struct Op {
        const char* name;
        std::function<void()> run;
        std::function<bool()> done; // the receiver's boot menu has the change
    } ops[] = {
        {"delete of folder 1",
         [&] {
             select(1);
             ui.boxAnswers = {BoxResult::Yes};
             qb::RunGuarded([&] { Form1->SBrimuoviClick(); });
         },
         [&] {
             return menuNames() == QStringList({"Zero", "Two", "Three"});
         }},
        {"boot entry 2",
         [&] {
             select(1);
             ui.boxAnswers = {BoxResult::No};
             qb::RunGuarded([&] { Form1->SBbootClick(); });
         },
         [&] {
             return qb::ReadBootMenu(receiver.file(mp + "/tools/lcdmenu.conf"), "lcdmenu.conf",
                                     [](const QString&) {})
                        .defaultEntry == 2;
         }},
    };
    for (const Op& op : ops) {
        ASSERT_TRUE(fresh());
        op.run();
        const int lines = int(receiver.commandLog().size());
        ASSERT_GT(lines, 0) << op.name;
        for (int n = 1; n <= lines; ++n) {
            SCOPED_TRACE(std::string(op.name) + ", connection dropped at shell line " + std::to_string(n));
            ASSERT_TRUE(fresh());
            receiver.knob("drop_at_line", n);
            op.run();
            EXPECT_TRUE(Form1->isEnabled());
            EXPECT_FALSE(Form1->IdTelnet1.Connected());
            EXPECT_TRUE(SimpleWaitForm->isHidden());
            // Without an error the change is on the receiver (a free-space query that fails after
            // the delete is passed over).
            const bool error = std::any_of(ui.boxes.begin(), ui.boxes.end(),
                                           [](const qb::ShownBox& b) { return b.kind == BoxKind::Error; });
            if (!error) EXPECT_TRUE(op.done());
            if (!Form1->MountPoint.isEmpty()) {
                EXPECT_EQ(listed(), menuNames());
                EXPECT_EQ(Form1->ImageCount, menuNames().size() + 1);
            }
        }
    }
}
