// The help line over the real window, the help pages, the links and the update check against a
// web server on loopback.
#include "core/ini.h"
#include "main.h"
#include "platform/uihost.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QTimer>
#include <QFile>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

using qb::BoxKind;
using qb::BoxResult;

namespace {

// A web server on 127.0.0.1 that answers every request with one canned reply (or never).
class CannedServer : public QObject {
  public:
    QByteArray reply; // whole HTTP answer; empty: never answers
    QByteArray lastRequest;
    quint16 port = 0;
    CannedServer() {
        server.listen(QHostAddress::LocalHost, 0);
        port = server.serverPort();
        QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    lastRequest += s->readAll();
                    if (!lastRequest.contains("\r\n\r\n") || reply.isEmpty()) return;
                    s->write(reply);
                    s->disconnectFromHost();
                });
            }
        });
    }
    static QByteArray ok(const QByteArray& body) {
        return "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
               QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }
    QTcpServer server;
};

void moveOver(QWidget* w) {
    QMouseEvent move(QEvent::MouseMove, QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
}

void clickOn(QWidget* w) {
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QApplication::sendEvent(w, &release);
}

} // namespace

class Help : public ::testing::Test {
  protected:
    QTemporaryDir home;
    qb::ScriptedResponder ui;
    qb::UiResponder* previous = nullptr;
    std::unique_ptr<TForm1> form;
    void SetUp() override {
        qputenv("QB_HOME", home.path().toLocal8Bit());
        previous = qb::UiHost::responder();
        qb::UiHost::setResponder(&ui);
        form = std::make_unique<TForm1>();
        Form1 = form.get();
        for (int n = 0; n < 260; ++n)
            form->Texts.setText(uint16_t(n), QString("T%1").arg(n));
        form->resize(840, 600);
        form->Shown = true; // no start-up sequence: these tests set their own texts
        form->show();
        QApplication::processEvents();
    }
    void TearDown() override {
        form->hide();
        Form1 = nullptr;
        form.reset();
        qb::UiHost::setResponder(previous);
        qunsetenv("QB_HOME");
    }
    void writeFile(const QString& relative, const QByteArray& bytes = "<html></html>") {
        const QString path = home.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    int boxesOf(BoxKind kind) const {
        int n = 0;
        for (const auto& b : ui.boxes)
            n += b.kind == kind;
        return n;
    }
};

TEST_F(Help, HelpLineFollowsTheMouseAndTheLanguage) {
    moveOver(form->SB_Flash);
    EXPECT_EQ(form->HelpLabel->text(), "T7");
    moveOver(form->ButtonPanel1); // from a page button onto its panel
    EXPECT_EQ(form->HelpLabel->text(), "");
    moveOver(form->SB_configure);
    EXPECT_EQ(form->HelpLabel->text(), "T9");
    moveOver(form->IP); // a control of the configuration page keeps the line
    EXPECT_EQ(form->HelpLabel->text(), "T9");
    moveOver(form->TabSheet4); // the About page too
    EXPECT_EQ(form->HelpLabel->text(), "T9");
    moveOver(form->TabSheet3);
    EXPECT_EQ(form->HelpLabel->text(), "");

    moveOver(form->LB_img->viewport()); // the list's inside helps as the list
    EXPECT_EQ(form->HelpLabel->text(), "T157");
    form->LB_img->addItem("1: image");
    form->MountDevice = "hard disk";
    moveOver(form->LB_img->viewport());
    EXPECT_EQ(form->HelpLabel->text(), "T156 hard disk.");
    moveOver(form->LB_inflash);
    EXPECT_EQ(form->HelpLabel->text(), "T159");

    form->Texts.setText(251, "Saves the flash");
    moveOver(form->SB_flashBackup);
    EXPECT_EQ(form->HelpLabel->text(), "Saves the flash");
    moveOver(form->TabSheet1);
    EXPECT_EQ(form->HelpLabel->text(), "");
}

TEST_F(Help, PageOfTheLanguageOrTheEnglishOneWithOneWarningPerLoadedLanguage) {
    writeFile("docs/italiano/flash.htm");
    writeFile("docs/english/config.htm");
    form->LanguageName = "italiano";
    form->HelpButt_flashClick();
    ASSERT_EQ(ui.opened.size(), 1);
    EXPECT_EQ(ui.opened[0], home.filePath("docs/italiano/flash.htm"));
    EXPECT_TRUE(ui.boxes.empty());

    form->HelpButt_configClick();
    form->HelpButt_multibootClick();
    ASSERT_EQ(ui.opened.size(), 3);
    EXPECT_EQ(ui.opened[1], home.filePath("docs/english/config.htm"));
    EXPECT_EQ(ui.opened[2], home.filePath("docs/english/multiboot.htm"));
    ASSERT_EQ(ui.boxes.size(), 1u) << "one warning for the loaded language";
    EXPECT_EQ(ui.boxes[0].kind, BoxKind::Warning);
    EXPECT_EQ(ui.boxes[0].text, "Sorry, help file is not available for the selected language.\n"
                                "Showing English help file by default.");
    EXPECT_EQ(ui.beeps, std::vector<int>{64});

    // The next language load warns again.
    QDir().mkpath(home.filePath("Locale"));
    ASSERT_TRUE(QFile::copy(QB_SOURCE_DIR "/app/Locale/English.locale.txt",
                            home.filePath("Locale/Italiano.locale.txt")));
    form->InitLocale();
    ASSERT_TRUE(form->LoadLocale());
    form->LanguageName = "italiano";
    form->HelpButt_configClick();
    EXPECT_EQ(ui.boxes.size(), 2u);
}

TEST_F(Help, EnglishPagesExistAndEveryLinkInsideResolves) {
    const QDir docs(QB_SOURCE_DIR "/app/docs/english");
    static const QRegularExpression ref(QStringLiteral("(?:href|src)\\s*=\\s*\"([^\"]*)\""));
    for (const char* page : {"flash.htm", "multiboot.htm", "config.htm"}) {
        QFile f(docs.filePath(page));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << page;
        const QString html = QString::fromUtf8(f.readAll());
        EXPECT_TRUE(html.contains("<title>")) << page;
        for (auto it = ref.globalMatch(html); it.hasNext();) {
            QString target = it.next().captured(1);
            if (target.startsWith("http:") || target.startsWith("https:") || target.startsWith("mailto:"))
                continue;
            const QString anchor = target.section('#', 1);
            target = target.section('#', 0, 0);
            const QString file = target.isEmpty() ? docs.filePath(page) : docs.filePath(target);
            ASSERT_TRUE(QFileInfo::exists(file)) << page << " links to " << target.toStdString();
            if (!anchor.isEmpty()) {
                QFile t(file);
                ASSERT_TRUE(t.open(QIODevice::ReadOnly));
                EXPECT_TRUE(QString::fromUtf8(t.readAll()).contains("id=\"" + anchor + "\""))
                    << page << " links to the missing anchor #" << anchor.toStdString();
            }
        }
    }
}

TEST_F(Help, LinksOpenTheAddressesBuiltFromTheSettings) {
    form->Links.webServer = "web.example";
    form->Links.webSite = "https://publisher.example/";
    form->Links.contact = "me@web.example";
    form->Texts.setText(2, "https://quillbarrow.example/");
    for (QWidget* w : {static_cast<QWidget*>(form->IMAGE_tline), static_cast<QWidget*>(form->StaticText1),
                       static_cast<QWidget*>(form->Image2), static_cast<QWidget*>(form->Label1),
                       static_cast<QWidget*>(form->Image1), static_cast<QWidget*>(form->LABEL_URL)}) {
        w->setFixedSize(60, 20);
        clickOn(w);
    }
    EXPECT_EQ(ui.opened, QStringList({"http://web.example/ricevitori/dreambox/quillbarrow/index.shtml",
                                      "http://web.example/ricevitori/dreambox/quillbarrow/index.shtml",
                                      "https://publisher.example/", "mailto:me@web.example",
                                      "mailto:me@web.example", "https://quillbarrow.example/"}));

    // A locale whose text 2 is no web address opens nothing and says so in the help line.
    form->Texts.setText(2, "/bin/sh");
    form->LABEL_URLClick();
    EXPECT_EQ(ui.opened.size(), 6);
    EXPECT_TRUE(form->HelpLabel->text().contains("/bin/sh"));

    // The link label's look: blue and underlined under the mouse, black and plain after it leaves.
    moveOver(form->LABEL_URL);
    EXPECT_EQ(form->LABEL_URL->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_TRUE(form->LABEL_URL->font().underline());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(form->LABEL_URL, &leave);
    EXPECT_EQ(form->LABEL_URL->palette().color(QPalette::WindowText), QColor(0, 0, 0));
    EXPECT_FALSE(form->LABEL_URL->font().underline());
}

TEST_F(Help, UpdateCheckAnswers) {
    struct Case {
        const char* name;
        QByteArray reply; // empty: the server never answers
        bool closedPort;
        BoxKind kind;
        QString text; // expected box text, or a piece of it for the failures
    } cases[] = {
        {"same version", CannedServer::ok("v2.0"), false, BoxKind::Information, "T254"},
        {"trailing line break", CannedServer::ok("v2.0\r\n"), false, BoxKind::Information, "T254"},
        {"newer, answered No", CannedServer::ok("v2.1\n"), false, BoxKind::Confirmation,
         "Quillbarrow v2.1\nT112\nT113"},
        {"empty body", CannedServer::ok(""), false, BoxKind::Warning, "could not be made"},
        {"not found", "HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found", false, BoxKind::Warning,
         "could not be made"},
        {"closed port", CannedServer::ok("v2.0"), true, BoxKind::Warning, "could not be made"},
        {"never answers", QByteArray(), false, BoxKind::Warning, "could not be made"},
    };
    for (const auto& c : cases) {
        ui.boxes.clear();
        ui.opened.clear();
        CannedServer server;
        server.reply = c.reply;
        quint16 port = server.port;
        if (c.closedPort) server.server.close();
        form->Links.webServer = QString("127.0.0.1:%1").arg(port);
        form->UpdateLimitMs = 1500;
        form->SB_checkupdateClick();
        ASSERT_EQ(ui.boxes.size(), 1u) << c.name;
        EXPECT_EQ(ui.boxes[0].kind, c.kind) << c.name;
        EXPECT_TRUE(ui.boxes[0].text.contains(c.text)) << c.name << ": " << ui.boxes[0].text.toStdString();
        EXPECT_TRUE(ui.opened.isEmpty()) << c.name;
        EXPECT_TRUE(form->isEnabled()) << c.name;
        EXPECT_TRUE(form->isVisible()) << c.name;
        if (!c.closedPort && !c.reply.isEmpty()) {
            EXPECT_TRUE(
                server.lastRequest.startsWith("GET /Ricevitori/DreamBox/Software/Quillbarrow/QBversion "))
                << c.name;
            EXPECT_TRUE(server.lastRequest.contains("User-Agent: Quillbarrow/v2.0")) << c.name;
        }
    }
}

TEST_F(Help, YesToANewerVersionOpensTheHomePageAndClosesTheWindowWritingTheIni) {
    CannedServer server;
    server.reply = CannedServer::ok("v3.0");
    form->Links.webServer = QString("127.0.0.1:%1").arg(server.port);
    form->InitLocale();
    ui.boxAnswers = {BoxResult::Yes};
    const QString ini = home.filePath(qb::kIniFileName);
    ASSERT_FALSE(QFileInfo::exists(ini));
    form->SB_checkupdateClick();
    EXPECT_EQ(
        ui.opened,
        QStringList(
            {QString("http://127.0.0.1:%1/ricevitori/dreambox/quillbarrow/index.shtml").arg(server.port)}));
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(QFileInfo::exists(ini)) << "the normal way out writes the INI file";
    EXPECT_EQ(form->OnlineVersion, "v3.0");
}

// The help line watches every move over the recent images list; a move with the button held must
// still reach the list, or no entry could be dragged onto the drop panel.
TEST_F(Help, HelpLineLetsADragStartFromTheRecentList) {
    form->SB_FlashClick();
    form->LB_recent->addItem("image.img");
    form->LB_recent->setEnabled(true);
    QApplication::processEvents();
    QWidget* viewport = form->LB_recent->viewport();
    const QPointF at = form->LB_recent->visualItemRect(form->LB_recent->item(0)).center();
    ASSERT_TRUE(viewport->rect().contains(at.toPoint()));

    moveOver(viewport); // no button: only the help line
    EXPECT_EQ(form->HelpLabel->text(), "T27");

    bool dragging = false;
    // QDrag::exec runs a loop of its own: look from inside it, then end it.
    QTimer::singleShot(0, [&] {
        if (auto* drag = form->LB_recent->findChild<QDrag*>()) {
            dragging = true;
            drag->cancel();
        }
    });
    QMouseEvent press(QEvent::MouseButtonPress, at, viewport->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &press);
    // The list takes the first move as the start of a drag and begins it once the pointer has
    // gone far enough.
    for (int step = 1; step <= 2; ++step) {
        const QPointF to = at + QPointF(step * (QApplication::startDragDistance() + 5), 0);
        QMouseEvent move(QEvent::MouseMove, to, viewport->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
    }
    QApplication::processEvents();
    EXPECT_TRUE(dragging) << "no drag started from the recent images list";
    EXPECT_EQ(form->HelpLabel->text(), "T27");
}
