// The recent images list as the flash page shows it.
#include "main.h"
#include "platform/uihost.h"

#include <gtest/gtest.h>

#include <QListWidget>
#include <QMenu>

// Drives the recent images list of a real TForm1 by calling its handlers directly. Each test gets
// a scripted responder, then a form of its own published in the global Form1, and TearDown undoes
// this in reverse. FirmRecenti adds paths, and the checks compare two views of the same entries:
// the file names shown in LB_recent and the full paths in RecentPaths. The click and mouse
// handlers act on the current row, so a test sets it before calling them.
class RecentImages : public ::testing::Test {
protected:
    qb::ScriptedResponder ui;
    qb::UiResponder* previous = nullptr;
    std::unique_ptr<TForm1> form;
    void SetUp() override {
        previous = qb::UiHost::responder();
        qb::UiHost::setResponder(&ui);
        form = std::make_unique<TForm1>();
        Form1 = form.get();
    }
    void TearDown() override {
        Form1 = nullptr;
        form.reset();
        qb::UiHost::setResponder(previous);
    }
    QStringList shown() const {
        QStringList names;
        for (int i = 0; i < form->LB_recent->count(); ++i)
            names << form->LB_recent->item(i)->text();
        return names;
    }
};

TEST_F(RecentImages, KeepsTheLastFiveNewestFirstInBothLists) {
    EXPECT_FALSE(form->LB_recent->isEnabled());
    // Six paths for five places: image1 drops off the end and image6 lands in row 0.
    for (int i = 1; i <= 6; ++i)
        form->FirmRecenti(QString("/images/dir%1/image%1.img").arg(i), true);
    EXPECT_EQ(shown(), QStringList({"image6.img", "image5.img", "image4.img", "image3.img", "image2.img"}));
    EXPECT_EQ(form->RecentPaths.pathAt(0), "/images/dir6/image6.img");
    EXPECT_TRUE(form->LB_recent->isEnabled());
    // Already listed in another case: nothing moves.
    form->FirmRecenti("/IMAGES/DIR3/IMAGE3.IMG", true);
    // A move to the top, or a second entry in capitals, would put image4.img in this row.
    EXPECT_EQ(shown()[3], "image3.img");
    EXPECT_EQ(form->RecentPaths.count(), 5);
}

TEST_F(RecentImages, RemovesTheSelectedEntryAndOpensItsOwnFolder) {
    form->FirmRecenti("/a/same.img", true);
    form->FirmRecenti("/b/same.img", true); // on top
    form->LB_recent->setCurrentRow(1);      // the one from /a
    // Both rows read "same.img", so the folder has to come from the path behind the selected row,
    // not from the shown text.
    form->Aprilacartelladiorigine1Click();
    ASSERT_EQ(ui.opened.size(), 1);
    EXPECT_EQ(ui.opened[0], "/a/");
    form->Cancella1Click();
    EXPECT_EQ(form->RecentPaths.paths(), QStringList({"/b/same.img"}));
    EXPECT_EQ(shown(), QStringList({"same.img"}));
    form->LB_recent->setCurrentRow(0);
    form->Cancella1Click();
    EXPECT_FALSE(form->LB_recent->isEnabled());
    form->FirmRecenti("/c/new.img", true);
    EXPECT_TRUE(form->LB_recent->isEnabled());
}

TEST_F(RecentImages, MenuOpensOnlyOnASelectedEntry) {
    form->LB_recentMouseDown(Qt::RightButton, QPoint(10, 10)); // empty list
    EXPECT_FALSE(form->Popup_Recent->isVisible());
    form->FirmRecenti("/a/x.img", true);
    form->LB_recent->setCurrentRow(-1);
    form->LB_recentMouseDown(Qt::RightButton, QPoint(10, 10));
    EXPECT_FALSE(form->Popup_Recent->isVisible());
    form->LB_recent->setCurrentRow(0);
    form->LB_recentMouseDown(Qt::LeftButton, QPoint(10, 10));
    EXPECT_FALSE(form->Popup_Recent->isVisible());
    // Only now do all three conditions meet: an entry, a selected row and the right button.
    form->LB_recentMouseDown(Qt::RightButton, QPoint(10, 10));
    EXPECT_TRUE(form->Popup_Recent->isVisible());
    form->Popup_Recent->close();
}
