#pragma once

#include <QDialog>

#include <functional>

class QComboBox;
class QLabel;
class QPushButton;

// The first-run language chooser, shown on top of the main window when the INI file is missing or
// of another version.
class TStartForm : public QDialog {
    Q_OBJECT
public:
    explicit TStartForm(QWidget* parent = nullptr);
    ~TStartForm() override;

    QLabel* StaticText1 = nullptr;
    QComboBox* LinguaComboBox = nullptr;
    QPushButton* SpeedButton1 = nullptr; // "OK"

    // Loads the language selected in the main window's list (the main window's LoadLocale).
    std::function<bool()> LoadLocale;

    // Shows the chooser modally unless iniVersion is the program's own version.
    void FormCreate(const QString& iniVersion);
    // The title, and a copy of the main window's languages with entry 0 selected.
    void FormShow();
    // A language chosen here is chosen in the main window's list too (nothing is loaded yet).
    void LinguaComboBoxChange(int index);
    // OK: the chosen language is loaded and the captions renewed, then the chooser closes.
    void SpeedButton1Click();

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override; // Esc or a close by the user: taken as OK, so a language is loaded
};

extern TStartForm* StartForm;
