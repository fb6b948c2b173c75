// The small windows: their controls and sizes, the three uses of the wait window, the reboot
// window's texts and abort button, the language chooser, and no closing under a running operation.
#include "debug.h"
#include "main.h"
#include "riavvio.h"
#include "simplewait.h"
#include "start.h"
#include "wait.h"

#include "platform/pump.h"
#include "platform/uihost.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QWindow>

#include <functional>
#include <memory>

namespace {

// A synthetic locale: text n reads "T" + n.
void SetTexts(TForm1* f) {
    // Each number yields its own text, GetStr(212) being "T212", so a check on a caption also
    // proves which text number the window asked for.
    for (int n = 0; n < qb::kLocaleTextCount; ++n)
        f->Texts.setText(uint16_t(n), QString("T%1").arg(n));
}

// Fixture with the main window and three small ones. The responder is installed before the form is
// built, and Form1 and its texts are in place before the small windows are. TearDown goes the
// other way: the small windows are destroyed first, while Form1 still points at a living form.
struct Windows : ::testing::Test {
    std::unique_ptr<TForm1> form;
    std::unique_ptr<TWAITform> wait;
    std::unique_ptr<TSimpleWaitForm> simple;
    std::unique_ptr<TWND_RIAVVIO> reboot;
    qb::ScriptedResponder answers; // no box of the program may wait for a user
    void SetUp() override {
        qb::UiHost::setResponder(&answers);
        form = std::make_unique<TForm1>();
        form->Shown = true; // the windows, without the start-up sequence of a first show
        Form1 = form.get();
        SetTexts(form.get());
        wait = std::make_unique<TWAITform>();
        simple = std::make_unique<TSimpleWaitForm>();
        reboot = std::make_unique<TWND_RIAVVIO>();
        WAITform = wait.get();
        SimpleWaitForm = simple.get();
        WND_RIAVVIO = reboot.get();
    }
    void TearDown() override {
        reboot.reset();
        simple.reset();
        wait.reset();
        Form1 = nullptr;
        form.reset();
        qb::UiHost::setResponder(nullptr);
    }
};

// Ends whatever modal window is still open after a while, so a failing test cannot hang.
void Rescue() {
    QTimer::singleShot(5000, [] {
        // Runs inside the event loop of the window that hangs. done() ends that loop, so the
        // blocked call returns and the test finishes as failed.
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            ADD_FAILURE() << "a modal window was still open";
            dialog->done(QDialog::Rejected);
        }
    });
}

// Runs f once the modal window that is about to open has opened.
void WhenModal(std::function<void()> f) {
    Rescue();
    // To be called before the call that opens the window, since that one blocks. The zero timer
    // fires once the modal event loop runs. f is copied into the timer because WhenModal has
    // returned by then, while locals the callers capture by reference stay alive because the test
    // is still waiting in the modal call.
    QTimer::singleShot(0, [f] {
        EXPECT_NE(QApplication::activeModalWidget(), nullptr) << "the window runs modally";
        f();
    });
}

void PressKey(QWidget* w, int key) {
    // Sent straight to the widget and handled before sendEvent returns, so the result does not
    // depend on which window has the focus.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

// A close as the window manager asks for it (the user's close, not the program's): the request
// reaches the window itself, as the platform delivers it.
void UserClose(QWidget* w) {
    // A widget has its native window handle only once it has been shown, so show it before asking
    // for a close.
    ASSERT_NE(w->windowHandle(), nullptr);
    QCloseEvent request;
    QApplication::sendEvent(w->windowHandle(), &request);
    QApplication::processEvents();
}

} // namespace

TEST_F(Windows, WaitWindowAsCreated) {
    EXPECT_EQ(wait->objectName(), "WAITform");
    EXPECT_EQ(wait->size(), QSize(317, 77));
    EXPECT_TRUE(wait->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(wait->windowFlags() & Qt::WindowCloseButtonHint) << "no border icons";
    EXPECT_TRUE(wait->LBL1->text().isEmpty());
    EXPECT_EQ(wait->LBL1->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
    EXPECT_EQ(wait->LBL1->textFormat(), Qt::PlainText) << "it shows names the receiver sends";
    EXPECT_EQ(wait->GA->minimum(), 0);
    EXPECT_EQ(wait->GA->maximum(), 100);
    EXPECT_EQ(wait->ImageNameEdit->maxLength(), 16);
    EXPECT_EQ(wait->RGFormatusbIndex(), 0);
    const auto items = wait->RGFormatusb->findChildren<QRadioButton*>();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]->text(), "disc");
    EXPECT_EQ(items[1]->text(), "part1");
    // The window has not been shown, so isVisible would be false for each child whatever its
    // state; isVisibleTo tells whether a control would appear with the window.
    for (QWidget* hidden : std::initializer_list<QWidget*>{wait->GA, wait->GALabel, wait->ImageNameEdit,
                                                           wait->ImageNameOkButton, wait->RGFormatusb})
        EXPECT_FALSE(hidden->isVisibleTo(wait.get())) << hidden->objectName().toStdString();
}

TEST_F(Windows, WaitWindowAsProgressWindow) {
    // Two rounds on the same window. The first leaves the bar at 100, so finding 0 at the start of
    // the second shows that opening resets it, and the label must follow the new argument.
    for (bool withLabel : {false, true}) {
        form->WaitProgressShow(212, 242, withLabel);
        EXPECT_TRUE(wait->isVisible());
        EXPECT_FALSE(wait->isModal());
        EXPECT_EQ(wait->windowTitle(), "T212");
        EXPECT_EQ(wait->LBL1->text(), "T242");
        EXPECT_TRUE(wait->GA->isVisible());
        EXPECT_EQ(wait->GA->value(), 0);
        EXPECT_EQ(wait->GALabel->isVisible(), withLabel);
        // Values outside the bar's range are brought to its nearest end: -3 shows as 0 and 250 as
        // 100.
        const std::pair<int, int> moves[] = {{45, 45}, {-3, 0}, {100, 100}, {250, 100}};
        for (auto [to, shown] : moves) {
            wait->SetProgress(to);
            EXPECT_EQ(wait->GA->value(), shown) << to;
        }
        form->WaitProgressClose();
        EXPECT_FALSE(wait->isVisible());
        EXPECT_FALSE(wait->GA->isVisibleTo(wait.get()));
        EXPECT_FALSE(wait->GALabel->isVisibleTo(wait.get()));
    }
}

TEST_F(Windows, WaitWindowAsNameDialog) {
    WhenModal([&] {
        EXPECT_EQ(wait->windowTitle(), "T140");
        EXPECT_EQ(wait->LBL1->text(), "T142");
        EXPECT_TRUE(wait->ImageNameEdit->isVisible());
        EXPECT_TRUE(wait->ImageNameOkButton->isVisible());
        EXPECT_FALSE(wait->GA->isVisible());
        EXPECT_EQ(wait->ImageNameEdit->text(), "proposed name");
        // insert obeys the field's limit of 16 characters, as typing does: "a name longer than
        // sixteen" is cut after "a name longer th", which is what the call below returns.
        wait->ImageNameEdit->clear();
        wait->ImageNameEdit->insert("a name longer than sixteen");
        PressKey(wait->ImageNameEdit, Qt::Key_Return); // Enter ends it as OK does
    });
    const QString name = form->WaitAskName(140, 142, "proposed name");
    EXPECT_EQ(name, "a name longer th");
    EXPECT_FALSE(wait->isVisible());
    // The window is hidden by now, so isVisibleTo is what shows that the controls of this use were
    // put away for the next one.
    EXPECT_FALSE(wait->ImageNameEdit->isVisibleTo(wait.get()));
    EXPECT_FALSE(wait->ImageNameOkButton->isVisibleTo(wait.get()));
}

TEST_F(Windows, WaitWindowAsDeviceChoiceKeepsTheChoice) {
    wait->setWindowTitle("T141"); // left from an earlier use: the choice sets only the status line
    WhenModal([&] {
        EXPECT_EQ(wait->LBL1->text(), "T109:");
        EXPECT_TRUE(wait->RGFormatusb->isVisible());
        EXPECT_TRUE(wait->ImageNameOkButton->isVisible());
        EXPECT_FALSE(wait->ImageNameEdit->isVisible());
        EXPECT_EQ(wait->RGFormatusbIndex(), 0) << "disc at first";
        // The second button is "part1", index 1, and that index is what WaitAskDevice returns.
        wait->RGFormatusb->findChildren<QRadioButton*>()[1]->click();
        wait->ImageNameOkButton->click();
    });
    EXPECT_EQ(form->WaitAskDevice(form->GetStr(109) + ":"), 1);
    EXPECT_EQ(wait->windowTitle(), "T141");
    EXPECT_FALSE(wait->RGFormatusb->isVisibleTo(wait.get()));
    WhenModal([&] {
        EXPECT_EQ(wait->RGFormatusbIndex(), 1) << "the second format starts at the first one's choice";
        wait->ImageNameOkButton->click();
    });
    // Only OK was clicked this time, so the 1 comes from the choice kept since the first call.
    EXPECT_EQ(form->WaitAskDevice("T109:"), 1);
}

TEST_F(Windows, OneLineWaitWindow) {
    EXPECT_EQ(simple->size(), QSize(260, 45));
    EXPECT_TRUE(simple->windowFlags() & Qt::WindowStaysOnTopHint);
    simple->ShowLine(form->GetStr(173));
    EXPECT_TRUE(simple->isVisible());
    // The title is text 144 although the line asked for is 173: ShowLine takes only the line.
    EXPECT_EQ(simple->windowTitle(), "T144");
    EXPECT_EQ(simple->LBL_simplewait->text(), "T173");
    EXPECT_TRUE(simple->LBL_simplewait->font().bold());
    // A running operation may rewrite the line while the window is open.
    simple->LBL_simplewait->setText("Format Usb Stick: umount");
    simple->close();
    EXPECT_FALSE(simple->isVisible());
}

TEST_F(Windows, RebootWindowTextsAndAbort) {
    EXPECT_EQ(reboot->size(), QSize(483, 235));
    reboot->AbortRequested = true; // from an earlier flash
    reboot->show();
    QApplication::processEvents();
    EXPECT_EQ(reboot->windowTitle(), "T186");
    EXPECT_EQ(reboot->StaticText1->text(), "\nT187\n\nT188\n\nT189\nT190\n\nT191\n\nT192\nT193\n\nT194");
    EXPECT_EQ(reboot->AbortButton->text(), "T195");
    EXPECT_FALSE(reboot->AbortRequested) << "cleared on every show";
    // The button only raises the flag. The window stays up until the code that opened it closes
    // it, as the last line does here.
    reboot->AbortButton->click();
    QApplication::processEvents();
    EXPECT_TRUE(reboot->AbortRequested);
    EXPECT_TRUE(reboot->isVisible()) << "the flash closes the window, not the button";
    reboot->close();
}

// Takes each window through the same steps, first with an operation running and then without. The
// inner block sets the life of the BusyScope: at its closing brace the busy state ends, and Esc
// and the user's close work again.
TEST_F(Windows, NoCloseByTheUserWhileAnOperationRuns) {
    for (QDialog* w : std::initializer_list<QDialog*>{wait.get(), simple.get(), reboot.get()}) {
        SCOPED_TRACE(w->objectName().toStdString());
        {
            qb::BusyScope busy;
            w->show();
            QApplication::processEvents();
            UserClose(w);
            EXPECT_TRUE(w->isVisible()) << "a close by the user is refused";
            PressKey(w, Qt::Key_Escape);
            QApplication::processEvents();
            EXPECT_TRUE(w->isVisible()) << "Esc is refused";
            // Being busy blocks only the user's ways out. Were close() refused as well, an
            // operation could not take down its own window.
            w->close(); // the operation closes its own window
            EXPECT_FALSE(w->isVisible());
        }
        // The window was closed at the end of the busy part, so it is shown again before each of
        // the two ways of closing it.
        w->show();
        QApplication::processEvents();
        PressKey(w, Qt::Key_Escape);
        QApplication::processEvents();
        EXPECT_FALSE(w->isVisible()) << "with no operation running Esc closes it";
        w->show();
        QApplication::processEvents();
        UserClose(w);
        EXPECT_FALSE(w->isVisible());
    }
}

TEST_F(Windows, ModalNameDialogIgnoresEscWhileBusy) {
    // Lives to the end of the test, so the name is asked for in the middle of an operation.
    qb::BusyScope busy;
    WhenModal([&] {
        PressKey(wait.get(), Qt::Key_Escape);
        QApplication::processEvents();
        EXPECT_TRUE(wait->isVisible());
        UserClose(wait.get());
        EXPECT_TRUE(wait->isVisible());
        // OK still works while busy; without it the dialog would have no way out here.
        wait->ImageNameOkButton->click();
    });
    // Getting the proposed name back unchanged shows that the dialog ended through OK.
    EXPECT_EQ(form->WaitAskName(140, 142, "kept"), "kept");
}

TEST_F(Windows, LanguageChooser) {
    TStartForm start;
    // Points at a local object, so it is cleared again at the end of the test, before start goes
    // out of scope.
    StartForm = &start;
    EXPECT_EQ(start.size(), QSize(333, 100));
    EXPECT_TRUE(start.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(start.windowFlags() & Qt::WindowStaysOnTopHint);
    form->LinguaComboBox->addItems({"English", "Italiano", "Deutsch"});
    form->LinguaComboBox->setCurrentIndex(0);
    form->MountPoint = "/hdd";
    int loads = 0;
    int selectedWhenLoaded = -1;
    // Stands in for the real loading. It counts the calls and notes which language the main window
    // has selected at that moment, which proves that the choice is handed over before the load and
    // not after it.
    start.LoadLocale = [&] {
        ++loads;
        selectedWhenLoaded = form->LinguaComboBox->currentIndex();
        return true;
    };

    // Returns at once without opening a window, which is why no WhenModal is queued for it.
    start.FormCreate("v2.0"); // the INI file is current: no chooser
    EXPECT_EQ(loads, 0);

    WhenModal([&] {
        EXPECT_EQ(start.StaticText1->text(), "Quillbarrow - v2.0");
        ASSERT_EQ(start.LinguaComboBox->count(), 3);
        EXPECT_EQ(start.LinguaComboBox->itemText(1), "Italiano");
        EXPECT_EQ(start.LinguaComboBox->currentIndex(), 0);
        start.LinguaComboBox->setCurrentIndex(2);
        // Setting the index from code does not emit activated in Qt, only a user's pick does, so
        // the signal is sent by hand. It carries the choice over to the main window's list.
        emit start.LinguaComboBox->activated(2); // the user's choice
        EXPECT_EQ(form->LinguaComboBox->currentIndex(), 2);
        EXPECT_EQ(loads, 0) << "nothing is loaded before OK";
        start.SpeedButton1->click();
    });
    start.FormCreate(QString()); // no INI file
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(selectedWhenLoaded, 2);
    EXPECT_EQ(form->ST_flashTitle->text(), "T11") << "captions renewed";
    // The "/hdd" set at the start is dropped when a language is chosen.
    EXPECT_TRUE(form->MountPoint.isEmpty());
    EXPECT_FALSE(start.isVisible());

    // a list filled by the program does not choose anything in the main window
    form->LinguaComboBox->setCurrentIndex(1);
    WhenModal([&] {
        // Filling the chooser's own list changes its index too; the main window must still have
        // the 1 set just before.
        EXPECT_EQ(form->LinguaComboBox->currentIndex(), 1);
        PressKey(&start, Qt::Key_Escape); // closing it otherwise counts as OK
    });
    // An older version opens the chooser just as a missing file does. Esc then loads the language
    // already selected, index 1, and brings the count to 2.
    start.FormCreate("v1.9");
    EXPECT_EQ(loads, 2);
    EXPECT_EQ(selectedWhenLoaded, 1);
    StartForm = nullptr;
}

// Uses no fixture: the log window is built here without a main window or locale texts of its own.
TEST(DebugWindow, HoldsTheLog) {
    TDebugWindow w;
    EXPECT_EQ(w.size(), QSize(633, 330));
    EXPECT_FALSE(w.windowTitle().isEmpty());
    EXPECT_TRUE(w.Memo1->isReadOnly());
    EXPECT_EQ(w.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(w.Memo1->palette().color(QPalette::Base), QColor(Qt::black));
    EXPECT_EQ(w.Memo1->palette().color(QPalette::Text), QColor(Qt::white));
    EXPECT_FALSE(w.isVisible()) << "nothing shows it";
}
