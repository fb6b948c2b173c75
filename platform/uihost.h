#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// Every message box, beep, file dialog and "open with the system's program" of the program goes
// through here, so that tests can answer them from a script and see what was shown.
namespace qb {

enum class BoxKind { Warning, Error, Information, Confirmation };
enum class BoxButtons { OK, YesNo, OKCancel, YesNoDefaultNo }; // the last: Yes/No with No as default
enum class BoxResult { OK, Cancel, Yes, No };

struct ShownBox {
    BoxKind kind;
    QString text;
    BoxButtons buttons;
    QString caption;
};

enum class DialogKind { OpenFile, SaveFile, SelectDirectory };

struct ShownDialog {
    DialogKind kind;
    QString title;
    QString filter;
    QString initial; // folder or proposed file name
    // SaveFile: the extension a name typed without one gets (the dialog then asks before it
    // replaces the file of the whole name).
    QString defaultSuffix;
};

// What answers the boxes and dialogs. Production uses Qt's own; tests install a ScriptedResponder.
class UiResponder {
  public:
    virtual ~UiResponder() = default;
    virtual BoxResult messageBox(const ShownBox& box) = 0;
    virtual QString dialog(const ShownDialog& dialog) = 0; // empty: cancelled
    virtual void beep(int kind) = 0;
    virtual bool openExternal(const QString& urlOrPath) = 0;
    // A folder of this machine, never taken for an address whatever it looks like.
    virtual bool openFolder(const QString& path) = 0;
};

class UiHost {
  public:
    static BoxResult MessageBox(BoxKind kind, const QString& text, BoxButtons buttons = BoxButtons::OK,
                                const QString& caption = QString());
    static void Beep(int kind); // 0 default, 16 error, 64 question
    static QString OpenFileDialog(const QString& title, const QString& filter, const QString& folder);
    static QString SaveFileDialog(const QString& title, const QString& filter, const QString& folder,
                                  const QString& fileName, const QString& defaultSuffix = QString());
    static QString SelectDirectory(const QString& title, const QString& folder);
    static bool OpenUrl(const QString& url);
    // Opens a local folder; a path that reads like an address ("http://h/x") is still a path.
    static bool OpenFolder(const QString& path);

    // Installs a responder (nullptr restores the Qt one). The caller keeps ownership.
    static void setResponder(UiResponder* responder);
    static UiResponder* responder();
};

// Answers from a script, records everything shown. Unscripted boxes get their default (OK, or
// No for Yes/No (either kind), Cancel for OK/Cancel) and unscripted dialogs are cancelled, so a test never
// hangs.
class ScriptedResponder : public UiResponder {
  public:
    std::vector<BoxResult> boxAnswers;          // consumed in order
    std::vector<QString> dialogAnswers;         // consumed in order
    std::function<void(const ShownBox&)> onBox; // called before a box is answered

    std::vector<ShownBox> boxes;
    std::vector<ShownDialog> dialogs;
    std::vector<int> beeps;
    QStringList opened; // addresses and folders, as given

    BoxResult messageBox(const ShownBox& box) override;
    QString dialog(const ShownDialog& dialog) override;
    void beep(int kind) override;
    bool openExternal(const QString& urlOrPath) override;
    bool openFolder(const QString& path) override;
};

// Runs a handler so that no exception leaves it into the toolkit: the message goes to an error box.
void RunGuarded(const std::function<void()>& handler);

template <typename F> auto Guarded(F handler) {
    return [handler](auto&&...) { RunGuarded(handler); };
}

} // namespace qb
