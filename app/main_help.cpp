// The help line, the help pages, the link label, the About page links and the update check.
#include "core/helpline.h"
#include "core/ini.h"
#include "core/messages.h"
#include "main.h"
#include "platform/http.h"
#include "platform/pump.h"
#include "platform/uihost.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QMouseEvent>

using qb::BoxButtons;
using qb::BoxKind;
using qb::BoxResult;
using qb::UiHost;

namespace {

// The control a watched widget stands for: the widget itself, or the control it lies in (a list's
// viewport, a panel's label).
const char* const HelpControlProperty = "qbHelpControl";

void WatchForHelp(QWidget* w, const QString& control, QObject* filter) {
    w->setProperty(HelpControlProperty, control);
    w->setMouseTracking(true);
    w->installEventFilter(filter);
}

} // namespace

void TForm1::ConnectHelpHandlers() {
    for (const QString& name : qb::HelpLineControls()) {
        auto* control = name == objectName() ? this : findChild<QWidget*>(name);
        if (!control) continue;
        // A move over anything inside the control helps as the control does.
        WatchForHelp(control, name, this);
        for (QWidget* inner : control->findChildren<QWidget*>())
            WatchForHelp(inner, name, this);
    }
    for (const QString& name : qb::HelpLineEmptyingControls()) {
        if (name == objectName()) {
            WatchForHelp(this, name, this);
            if (centralWidget()) WatchForHelp(centralWidget(), name, this);
        } else if (auto* control = findChild<QWidget*>(name)) {
            WatchForHelp(control, name, this);
        }
    }

    connect(HelpButt_flash, &QToolButton::clicked, this, qb::Guarded([this] { HelpButt_flashClick(); }));
    connect(HelpButt_multiboot, &QToolButton::clicked, this,
            qb::Guarded([this] { HelpButt_multibootClick(); }));
    connect(HelpButt_config, &QToolButton::clicked, this, qb::Guarded([this] { HelpButt_configClick(); }));
    connect(SB_checkupdate, &QPushButton::clicked, this, qb::Guarded([this] { SB_checkupdateClick(); }));
    for (QWidget* w : std::initializer_list<QWidget*>{LABEL_URL, IMAGE_tline, StaticText7, StaticText1,
                                                      Image2, Label1, Image1})
        w->installEventFilter(this);
    LABEL_URL->setMouseTracking(true);
    Label1->setText(Links.contact);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w) return QMainWindow::eventFilter(watched, event);
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseMove) {
        if (w == LABEL_URL) LABEL_URLMouseMove();
        const QVariant control = w->property(HelpControlProperty);
        if (control.isValid()) {
            qb::RunGuarded([&] { HelpLineMouseMove(control.toString()); });
            // A move with a button held belongs to the control itself: it may be the start of a
            // drag (the recent images list onto the drop panel).
            if (static_cast<QMouseEvent*>(event)->buttons() != Qt::NoButton) return false;
            // Handled: the page under the control must not take the same move and empty the line.
            event->accept();
            return true;
        }
    } else if (type == QEvent::Leave && w == LABEL_URL) {
        LABEL_URLMouseLeave();
    } else if (type == QEvent::MouseButtonRelease &&
               static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
               w->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
        if (w == LABEL_URL) {
            qb::RunGuarded([this] { LABEL_URLClick(); });
            return true;
        }
        if (w == IMAGE_tline || w == StaticText7 || w == StaticText1) {
            qb::RunGuarded([this] { IMAGE_tlineClick(); });
            return true;
        }
        if (w == Image2) {
            qb::RunGuarded([this] { Image2Click(); });
            return true;
        }
        if (w == Label1 || w == Image1) {
            qb::RunGuarded([this] { Label1Click(); });
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::HelpLineMouseMove(const QString& control) {
    qb::HelpContext context;
    context.imageCount = LB_img->count();
    context.inflashCount = LB_inflash->count();
    context.mountDevice = MountDevice;
    const auto text = qb::HelpLineFor(control, context, [this](int n) { return GetStr(n); });
    if (text) HelpLabel->setText(*text);
}

// --- help pages ---

void TForm1::OpenHelpPage(const QString& page) {
    const QDir docs(DataPath("docs"));
    QString path = docs.filePath(LanguageName + "/" + page);
    if (LanguageName.isEmpty() || !QFileInfo(path).isFile()) {
        No_Help_File();
        path = docs.filePath("english/" + page);
    }
    if (!UiHost::OpenFolder(path)) {
        QbDebug("WARN: cannot open " + path);
        HelpLabel->setText(QString(qb::msg::CannotOpen).arg(path));
    }
}

void TForm1::HelpButt_flashClick() {
    OpenHelpPage("flash.htm");
}
void TForm1::HelpButt_multibootClick() {
    OpenHelpPage("multiboot.htm");
}
void TForm1::HelpButt_configClick() {
    OpenHelpPage("config.htm");
}

void TForm1::No_Help_File() {
    if (HelpWarned) return;
    HelpWarned = true;
    UiHost::Beep(64);
    UiHost::MessageBox(BoxKind::Warning, "Sorry, help file is not available for the selected language." + CR +
                                             "Showing English help file by default.");
}

// --- links ---

void TForm1::OpenAddress(const QString& address) {
    if (!qb::IsOpenableAddress(address)) {
        QbDebug("WARN: not a web or mail address, not opened: " + address);
        HelpLabel->setText(QString(qb::msg::NotAnAddress).arg(address));
        return;
    }
    if (!UiHost::OpenUrl(address.trimmed())) {
        QbDebug("WARN: cannot open " + address);
        HelpLabel->setText(QString(qb::msg::CannotOpen).arg(address));
    }
}

namespace {

// The link label under the mouse: pure blue and underlined; after it left: black and plain.
void SetLinkLook(QLabel* label, bool hover) {
    QFont f = label->font();
    f.setUnderline(hover);
    if (!hover) {
        f.setBold(false);
        f.setItalic(false);
    }
    label->setFont(f);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, hover ? QColor(0, 0, 255) : QColor(0, 0, 0));
    label->setPalette(p);
}

} // namespace

void TForm1::LABEL_URLMouseMove() {
    SetLinkLook(LABEL_URL, true);
}
void TForm1::LABEL_URLMouseLeave() {
    SetLinkLook(LABEL_URL, false);
}

void TForm1::LABEL_URLClick() {
    OpenAddress(GetStr(2));
}
void TForm1::IMAGE_tlineClick() {
    OpenAddress(Links.homePageUrl());
}
void TForm1::Image2Click() {
    OpenAddress(Links.webSite);
}
void TForm1::Label1Click() {
    OpenAddress(Links.mailUrl());
}

// --- update check ---

void TForm1::SB_checkupdateClick() {
    if (qb::OperationBusy::active()) return;
    bool newer = false;
    {
        qb::BusyScope busy;
        setEnabled(false);
        // A client of the check's own, with a bounded wait while the window stays alive: a web
        // server that never answers must not freeze the program. It names itself, not the
        // library of another platform.
        qb::HttpClient http;
        http.UserAgent = QByteArray("Quillbarrow/") + qb::kVersionText;
        QString failure;
        try {
            OnlineVersion = qb::VersionTextOf(http.Get(Links.versionFileUrl(), UpdateLimitMs));
            if (OnlineVersion.isEmpty()) failure = qb::msg::UpdateNotAVersion;
        } catch (const std::exception& e) {
            failure = QString::fromLocal8Bit(e.what());
        }
        setEnabled(true);
        if (!failure.isEmpty()) {
            OnlineVersion = qb::kVersionText;
            QbDebug("WARN: update check failed: " + failure);
            UiHost::Beep(16);
            UiHost::MessageBox(BoxKind::Warning, qb::msg::Detail(qb::msg::UpdateFailed, failure));
            return;
        }
        if (OnlineVersion == qb::kVersionText) {
            UiHost::Beep(0);
            UiHost::MessageBox(BoxKind::Information, GetStr(254));
            return;
        }
        UiHost::Beep(64);
        newer = UiHost::MessageBox(BoxKind::Confirmation,
                                   "Quillbarrow " + OnlineVersion + CR + GetStr(112) + CR + GetStr(113),
                                   BoxButtons::YesNo) == BoxResult::Yes;
    }
    if (!newer) return;
    IMAGE_tlineClick();
    // The normal way out, so this run's settings reach the INI file.
    close();
}
