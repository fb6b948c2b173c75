#include "platform/pump.h"
#include "platform/uihost.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>
#include <QUrl>

#include <stdexcept>

using namespace qb;

// The host is given a pointer to r, so the destructor clears it before r goes away, also when an
// assertion leaves the test early.
struct ResponderScope {
    ScriptedResponder r;
    ResponderScope() { UiHost::setResponder(&r); }
    ~ResponderScope() { UiHost::setResponder(nullptr); }
};

TEST(UiHost, ScriptedAnswersAndDefaults) {
    ResponderScope s;
    s.r.boxAnswers = {BoxResult::Yes};
    EXPECT_EQ(UiHost::MessageBox(BoxKind::Confirmation, "Go?", BoxButtons::YesNo), BoxResult::Yes);
    // Unscripted boxes take the safe answer, so a test never confirms by accident.
    EXPECT_EQ(UiHost::MessageBox(BoxKind::Confirmation, "Again?", BoxButtons::YesNo), BoxResult::No);
    EXPECT_EQ(UiHost::MessageBox(BoxKind::Warning, "Sure?", BoxButtons::OKCancel), BoxResult::Cancel);
    ASSERT_EQ(s.r.boxes.size(), 3u);
    EXPECT_EQ(s.r.boxes[1].text, "Again?");
    EXPECT_EQ(s.r.boxes[2].kind, BoxKind::Warning);

    s.r.dialogAnswers = {"/tmp/x.img"};
    EXPECT_EQ(UiHost::OpenFileDialog("Open", "*.img", "/tmp"), "/tmp/x.img");
    // The one scripted path is used up, so this dialog counts as cancelled and gives an empty
    // result.
    EXPECT_TRUE(UiHost::SelectDirectory("Folder", "/tmp").isEmpty());
    ASSERT_EQ(s.r.dialogs.size(), 2u);
    EXPECT_EQ(s.r.dialogs[1].kind, DialogKind::SelectDirectory);
    UiHost::Beep(16);
    EXPECT_EQ(s.r.beeps, std::vector<int>{16});
}

TEST(UiHost, GuardTurnsExceptionsIntoErrorBoxes) {
    ResponderScope s;
    bool after = false;
    RunGuarded([] { throw std::runtime_error("Connection closed gracefully."); });
    RunGuarded([&] { after = true; });
    ASSERT_EQ(s.r.boxes.size(), 1u);
    EXPECT_EQ(s.r.boxes[0].kind, BoxKind::Error);
    EXPECT_EQ(s.r.boxes[0].text, "Connection closed gracefully.");
    EXPECT_TRUE(after);
}

// What the desktop was asked to open, for one scheme.
class UrlRecorder : public QObject {
    Q_OBJECT
  public:
    QList<QUrl> urls;
  public slots:
    void open(const QUrl& url) { urls << url; }
};

TEST(UiHost, QtMessageBoxesShowTheirTextAsPlainText) {
    UiHost::setResponder(nullptr);
    // A file name that reads like markup, as text 29's box shows it.
    const QString text = "\"<b>x.img</b>\" is no image.\n<i>550 &lt;denied&gt;</i>";
    struct Case {
        BoxKind kind;
        BoxButtons buttons;
    } cases[] = {{BoxKind::Error, BoxButtons::OK},
                 {BoxKind::Warning, BoxButtons::OKCancel},
                 {BoxKind::Information, BoxButtons::OK},
                 {BoxKind::Confirmation, BoxButtons::YesNo}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.kind));
        bool seen = false;
        Qt::TextFormat format = Qt::AutoText;
        QString shown;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            seen = true;
            format = box->textFormat();
            shown = box->text();
            box->done(QMessageBox::Ok);
        });
        poll.start();
        UiHost::MessageBox(c.kind, text, c.buttons);
        poll.stop();
        ASSERT_TRUE(seen);
        EXPECT_EQ(format, Qt::PlainText);
        EXPECT_EQ(shown, text);
    }
}

TEST(UiHost, FolderIsAlwaysOpenedAsALocalFolder) {
    UiHost::setResponder(nullptr);
    UrlRecorder web, files;
    QDesktopServices::setUrlHandler("http", &web, "open");
    QDesktopServices::setUrlHandler("file", &files, "open");
    // A recent image path read from the INI file that looks like an address.
    for (const QString& folder : {QString("http://h/"), QString("/home/user/images/")}) {
        SCOPED_TRACE(folder.toStdString());
        files.urls.clear();
        EXPECT_TRUE(UiHost::OpenFolder(folder));
        ASSERT_EQ(files.urls.size(), 1);
        EXPECT_TRUE(files.urls[0].isLocalFile());
        EXPECT_EQ(files.urls[0].toLocalFile(), QFileInfo(folder).absoluteFilePath());
    }
    EXPECT_TRUE(web.urls.isEmpty());
    // An address stays an address.
    EXPECT_TRUE(UiHost::OpenUrl("http://h/page.html"));
    ASSERT_EQ(web.urls.size(), 1);
    EXPECT_EQ(web.urls[0].host(), "h");
    QDesktopServices::unsetUrlHandler("http");
    QDesktopServices::unsetUrlHandler("file");
}

TEST(Pump, BusyScopeNests) {
    EXPECT_FALSE(OperationBusy::active());
    {
        BusyScope a;
        {
            BusyScope b;
            EXPECT_TRUE(OperationBusy::active());
        }
        EXPECT_TRUE(OperationBusy::active());
    }
    EXPECT_FALSE(OperationBusy::active());
}

#include "test_uihost.moc"
