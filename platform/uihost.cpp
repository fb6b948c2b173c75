#include "platform/uihost.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>

#include <exception>

namespace qb {

namespace {

class QtResponder : public UiResponder {
  public:
    BoxResult messageBox(const ShownBox& box) override {
        QMessageBox::Icon icon = QMessageBox::Information;
        switch (box.kind) {
        case BoxKind::Warning:
            icon = QMessageBox::Warning;
            break;
        case BoxKind::Error:
            icon = QMessageBox::Critical;
            break;
        case BoxKind::Information:
            icon = QMessageBox::Information;
            break;
        case BoxKind::Confirmation:
            icon = QMessageBox::Question;
            break;
        }
        QMessageBox::StandardButtons buttons = QMessageBox::Ok;
        if (box.buttons == BoxButtons::YesNo || box.buttons == BoxButtons::YesNoDefaultNo)
            buttons = QMessageBox::Yes | QMessageBox::No;
        else if (box.buttons == BoxButtons::OKCancel)
            buttons = QMessageBox::Ok | QMessageBox::Cancel;
        QMessageBox mb(icon, box.caption.isEmpty() ? QApplication::applicationDisplayName() : box.caption,
                       box.text, buttons, QApplication::activeWindow());
        // File names and receiver replies are shown as they are, never read as markup.
        mb.setTextFormat(Qt::PlainText);
        if (box.buttons == BoxButtons::YesNoDefaultNo) mb.setDefaultButton(QMessageBox::No);
        switch (mb.exec()) {
        case QMessageBox::Yes:
            return BoxResult::Yes;
        case QMessageBox::No:
            return BoxResult::No;
        case QMessageBox::Cancel:
            return BoxResult::Cancel;
        default:
            return BoxResult::OK;
        }
    }
    QString dialog(const ShownDialog& d) override {
        QWidget* parent = QApplication::activeWindow();
        switch (d.kind) {
        case DialogKind::OpenFile:
            return QFileDialog::getOpenFileName(parent, d.title, d.initial, d.filter);
        case DialogKind::SaveFile: {
            // An instance, not the static call: only it takes the default suffix, so that its own
            // "replace?" question names the file that will really be written.
            QFileDialog fd(parent, d.title, d.initial, d.filter);
            fd.setAcceptMode(QFileDialog::AcceptSave);
            fd.setFileMode(QFileDialog::AnyFile);
            fd.setOption(QFileDialog::DontConfirmOverwrite, false);
            if (!d.defaultSuffix.isEmpty()) fd.setDefaultSuffix(d.defaultSuffix);
            if (fd.exec() != QDialog::Accepted || fd.selectedFiles().isEmpty()) return {};
            return fd.selectedFiles().first();
        }
        case DialogKind::SelectDirectory:
            return QFileDialog::getExistingDirectory(parent, d.title, d.initial);
        }
        return {};
    }
    void beep(int) override { QApplication::beep(); }
    bool openExternal(const QString& urlOrPath) override {
        QUrl url(urlOrPath);
        if (url.scheme().isEmpty() || url.scheme().size() == 1) url = QUrl::fromLocalFile(urlOrPath);
        return QDesktopServices::openUrl(url);
    }
    bool openFolder(const QString& path) override {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
    }
};

QtResponder qtResponder;
UiResponder* current = &qtResponder;

} // namespace

void UiHost::setResponder(UiResponder* responder) {
    current = responder ? responder : &qtResponder;
}
UiResponder* UiHost::responder() {
    return current;
}

BoxResult UiHost::MessageBox(BoxKind kind, const QString& text, BoxButtons buttons, const QString& caption) {
    return current->messageBox({kind, text, buttons, caption});
}

void UiHost::Beep(int kind) {
    current->beep(kind);
}

QString UiHost::OpenFileDialog(const QString& title, const QString& filter, const QString& folder) {
    return current->dialog({DialogKind::OpenFile, title, filter, folder});
}

QString UiHost::SaveFileDialog(const QString& title, const QString& filter, const QString& folder,
                               const QString& fileName, const QString& defaultSuffix) {
    QString initial = folder;
    if (!fileName.isEmpty()) initial = folder.isEmpty() ? fileName : folder + "/" + fileName;
    return current->dialog({DialogKind::SaveFile, title, filter, initial, defaultSuffix});
}

QString UiHost::SelectDirectory(const QString& title, const QString& folder) {
    return current->dialog({DialogKind::SelectDirectory, title, QString(), folder});
}

bool UiHost::OpenUrl(const QString& url) {
    return current->openExternal(url);
}
bool UiHost::OpenFolder(const QString& path) {
    return current->openFolder(path);
}

BoxResult ScriptedResponder::messageBox(const ShownBox& box) {
    boxes.push_back(box);
    if (onBox) onBox(box);
    if (!boxAnswers.empty()) {
        BoxResult r = boxAnswers.front();
        boxAnswers.erase(boxAnswers.begin());
        return r;
    }
    switch (box.buttons) {
    case BoxButtons::YesNo:
    case BoxButtons::YesNoDefaultNo:
        return BoxResult::No;
    case BoxButtons::OKCancel:
        return BoxResult::Cancel;
    default:
        return BoxResult::OK;
    }
}

QString ScriptedResponder::dialog(const ShownDialog& d) {
    dialogs.push_back(d);
    if (dialogAnswers.empty()) return {};
    QString r = dialogAnswers.front();
    dialogAnswers.erase(dialogAnswers.begin());
    return r;
}

void ScriptedResponder::beep(int kind) {
    beeps.push_back(kind);
}

bool ScriptedResponder::openExternal(const QString& urlOrPath) {
    opened << urlOrPath;
    // Reports success without starting a program, so callers go on as if the target had opened.
    return true;
}

bool ScriptedResponder::openFolder(const QString& path) {
    opened << path;
    return true;
}

void RunGuarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        // By now the handler's stack is unwound, so locks and other guards it held are released
        // before the box waits for the user.
        UiHost::MessageBox(BoxKind::Error, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        UiHost::MessageBox(BoxKind::Error, QStringLiteral("Unexpected error"));
    }
}

} // namespace qb
