// Every page and window, grabbed to PNG under the offscreen platform (for looking at them), and
// checked for the sizes they must have and for controls that overlap or stick out of their page.
#include "debug.h"
#include "main.h"
#include "riavvio.h"
#include "simplewait.h"
#include "start.h"
#include "wait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <memory>

namespace {

// The shipped English texts when they are there, otherwise "T<n>".
QStringList Texts() {
    // QB_SCREENS_LOCALE can name another text file; unset or empty, the shipped English one is
    // read.
    QStringList texts;
    QString path = qEnvironmentVariable("QB_SCREENS_LOCALE");
    if (path.isEmpty())
        path = QStringLiteral(QB_SOURCE_DIR "/app/Locale/English.locale.txt");
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : f.readAll().split('\n')) {
            // Lines starting with # take no number, while empty lines do. One # line followed by
            // two texts therefore gives the numbers 0 and 1.
            if (line.startsWith('#'))
                continue;
            // The split at the line feed leaves the carriage return of a CRLF file at the end of
            // the line.
            texts << QString::fromLatin1(line).remove('\r');
            if (texts.size() == 260)
                break;
        }
    }
    // All or nothing: a missing or short file is dropped as a whole, so real texts and
    // placeholders are not mixed and each number from 0 to 259 has a text.
    if (texts.size() < 260) {
        texts.clear();
        for (int n = 0; n < 260; ++n)
            texts << QString("T%1").arg(n);
    }
    return texts;
}

QString OutDir() {
    // mkpath also succeeds when the folder exists, so Save can ask for it with each picture.
    const QString dir = QStringLiteral(QB_BINARY_DIR "/screens");
    QDir().mkpath(dir);
    return dir;
}

void Save(QWidget* w, const QString& name) {
    // grab renders the widget into a pixmap without a screen. The assertion below leaves only this
    // helper, so after a failed picture the calling test goes on to the next one.
    const QPixmap pm = w->grab();
    ASSERT_FALSE(pm.isNull()) << name.toStdString();
    EXPECT_TRUE(pm.save(OutDir() + "/" + name + ".png")) << name.toStdString();
}

// A visible control of a page that reaches outside the page is cut off on screen.
void ExpectInside(QWidget* page) {
    // The search is recursive, so a control nested in a panel is measured against the whole page
    // and not against its panel.
    for (QWidget* w : page->findChildren<QWidget*>()) {
        // isVisibleTo asks whether the control would show if the page did, so controls hidden on
        // purpose are left out even when the page itself is not on screen. A widget without an
        // object name is not checked.
        if (!w->isVisibleTo(page) || w->objectName().isEmpty())
            continue;
        // Position in the page's coordinates: a control at (10, 5) in a panel at (100, 40) gives a
        // rectangle starting at (110, 45).
        const QRect r(w->mapTo(page, QPoint(0, 0)), w->size());
        EXPECT_TRUE(page->rect().contains(r))
            << w->objectName().toStdString() << " sticks out of " << page->objectName().toStdString();
    }
}

// The windows of the program with the globals pointing at them. The form comes first, with Form1
// set and the texts loaded before the small windows are built. On the way out Form1 is cleared,
// then the members go in reverse order, so the form outlives the small windows.
struct Windows {
    std::unique_ptr<TForm1> form;
    std::unique_ptr<TWAITform> wait;
    std::unique_ptr<TSimpleWaitForm> simple;
    std::unique_ptr<TWND_RIAVVIO> reboot;
    std::unique_ptr<TStartForm> start;
    std::unique_ptr<TDebugWindow> debug;
    Windows() {
        form = std::make_unique<TForm1>();
        Form1 = form.get();
        const QStringList texts = Texts();
        // Bounded by both counts: Texts() returns 260 entries, and no number at or above
        // kLocaleTextCount may be set.
        for (int n = 0; n < texts.size() && n < qb::kLocaleTextCount; ++n)
            form->Texts.setText(uint16_t(n), texts[n]);
        form->LinguaComboBox->addItems({"English", "Italiano"});
        form->IP->setText("192.168.0.24");
        form->Login->setText("root");
        form->Password->setText("secret");
        form->INIT_TEXT_LABELS();
        form->ST_version->setText("v2.0");
        form->show();
        wait = std::make_unique<TWAITform>();
        simple = std::make_unique<TSimpleWaitForm>();
        reboot = std::make_unique<TWND_RIAVVIO>();
        start = std::make_unique<TStartForm>();
        debug = std::make_unique<TDebugWindow>();
        WAITform = wait.get();
        SimpleWaitForm = simple.get();
        WND_RIAVVIO = reboot.get();
        StartForm = start.get();
        DebugWindow = debug.get();
    }
    ~Windows() { Form1 = nullptr; }
};

} // namespace

// No workflow runs here: the state is set by hand, each page is saved and measured, and then the
// parts the loop did not bring up are measured.
TEST(Screens, MainWindowPages) {
    Windows w;
    TForm1* f = w.form.get();
    // a little of what the workflows show, so the pictures look like the program at work
    f->LB_recent->addItems({"dream-image-1.img", "backup-2024.img"});
    f->LB_recent->setEnabled(true);
    f->setImageBitmap(f->IM_step0, 1);
    f->setImageBitmap(f->IM_step1, 1);
    f->setImageBitmap(f->IM_step2, 0);
    SetLabelStyle(f->LBL_step_2, true);
    f->LBL_step_0B->setText(f->GetStr(39) + " 192.168.0.24");
    SetLabelStyle(f->LBL_step_0B, true, false, QColor(0, 128, 0));
    f->LBL_step_2B->setText("(1,234,567 bytes)");
    f->LB_flash->setText(f->GetStr(38) + " \"dream-image-1.img\"");
    f->PBar_percento->setValue(37);
    f->Lab_percento->setText("37 %");
    f->placeStepLabels();

    const struct {
        int page;
        const char* name;
    } pages[] = {{0, "page-flash"}, {1, "page-multiboot-install"}, {2, "page-configuration"}, {3, "page-about"}};
    for (const auto& p : pages) {
        f->PageControl1->setCurrentIndex(p.page);
        f->PageSelectors->button(p.page)->setChecked(true);
        // Lets the pending show, layout and paint events of the page just chosen run before it is
        // grabbed and measured.
        QApplication::processEvents();
        Save(f, p.name);
        ExpectInside(f->PageControl1->currentWidget());
    }
    f->PageControl1->setCurrentIndex(1);
    f->LB_inflash->addItem("Flash image");
    f->LB_img->addItems({"Image one", "Second image"});
    f->IM_usbpen->setVisible(true);
    f->MB_RefreshSB->setIcon(QIcon());
    f->ST_bcautodetect->setText(f->GetStr(71) + " usb stick.");
    f->ST_immagini->setText(f->GetStr(74) + " 3");
    f->ST_MBfreeSpace->setText(f->GetStr(75) + " 123456 Kb");
    // The loop saved page 1 with the inner page it had then; this picks inner page 1, which gets a
    // picture of its own.
    f->PageControl2->setCurrentIndex(1);
    QApplication::processEvents();
    Save(f, "page-multiboot-plugin");
    ExpectInside(f->TabSheet6);
    ExpectInside(f->TabSheet2);
    // The panel is turned on after the pictures were taken, so it is measured but not saved.
    f->settingpanel->setVisible(true);
    f->LBL_settingspath->setText("/home/user/R...\\Astra");
    f->PageControl1->setCurrentIndex(0);
    QApplication::processEvents();
    ExpectInside(f->TabSheet1);
}

TEST(Screens, SmallWindows) {
    Windows w;
    TForm1* f = w.form.get();

    w.wait->ShowProgress(f->GetStr(212), f->GetStr(242), true);
    w.wait->SetProgress(64);
    w.wait->GALabel->setText("64 %");
    QApplication::processEvents();
    EXPECT_EQ(w.wait->size(), QSize(317, 77));
    Save(w.wait.get(), "wait-progress");
    ExpectInside(w.wait.get());
    w.wait->CloseProgress();

    // the name entry and the device choice run modally: look at them from inside
    QTimer::singleShot(0, [&] {
        Save(w.wait.get(), "wait-name");
        ExpectInside(w.wait.get());
        w.wait->ImageNameOkButton->click();
    });
    // Does not return until the window is closed. The timer queued before it fires inside the
    // window's own event loop, and the click on OK there ends the call; queued afterwards, it
    // would never be reached.
    w.wait->AskName(f->GetStr(140), f->GetStr(142), "dream-image-1.im");
    QTimer::singleShot(0, [&] {
        Save(w.wait.get(), "wait-device");
        ExpectInside(w.wait.get());
        w.wait->ImageNameOkButton->click();
    });
    w.wait->AskDevice(f->GetStr(109) + ":");

    w.simple->ShowLine(f->GetStr(144));
    QApplication::processEvents();
    EXPECT_EQ(w.simple->size(), QSize(260, 45));
    Save(w.simple.get(), "simplewait");
    w.simple->close();

    w.reboot->show();
    QApplication::processEvents();
    EXPECT_EQ(w.reboot->size(), QSize(483, 235));
    Save(w.reboot.get(), "riavvio");
    ExpectInside(w.reboot.get());
    // every line of the text must fit: the label's wanted height within what it has
    EXPECT_LE(w.reboot->StaticText1->heightForWidth(w.reboot->StaticText1->width()),
              w.reboot->StaticText1->height());
    w.reboot->close();

    QTimer::singleShot(0, [&] {
        Save(w.start.get(), "start");
        ExpectInside(w.start.get());
        w.start->SpeedButton1->click();
    });
    // A null version string makes the chooser open and block here until the timer's click on
    // SpeedButton1. The size is read after it has closed.
    w.start->FormCreate(QString());
    EXPECT_EQ(w.start->size(), QSize(333, 100));

    w.debug->Memo1->appendPlainText("OK:  Connessioni effettuate.");
    w.debug->show();
    QApplication::processEvents();
    EXPECT_EQ(w.debug->size(), QSize(633, 330));
    Save(w.debug.get(), "debug");
}
