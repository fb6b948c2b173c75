#pragma once

#include <QDialog>

class QButtonGroup;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

// What the small windows share: no border icons, fixed size, on top of the other windows, centred
// on the main window when shown. While an operation runs, a close by the user (the window manager)
// or Esc is refused: the operation closes its windows itself, and closing one under it would pull
// the ground from under a running workflow.
class TBusyDialog : public QDialog {
    Q_OBJECT
public:
    explicit TBusyDialog(QWidget* parent = nullptr, Qt::WindowFlags extra = {});

    // Fixes the client area at w x h pixels.
    void setClientSize(int w, int h);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // A window's own show handler (FormShow), run on every show before it appears.
    virtual void FormShow() {}
};

// Places w in the middle of the main window (of the screen when there is none yet).
void CentreOnMainWindow(QWidget* w);

// The wait window: a status line, and as each use needs it a gauge 0 to 100 with a percentage
// label, a name field of at most 16 characters, or the choice of the USB stick's device.
class TWAITform : public TBusyDialog {
    Q_OBJECT
public:
    explicit TWAITform(QWidget* parent = nullptr);
    ~TWAITform() override;

    QLabel* LBL1 = nullptr;
    QProgressBar* GA = nullptr;
    QLabel* GALabel = nullptr;
    QLineEdit* ImageNameEdit = nullptr;
    QPushButton* ImageNameOkButton = nullptr;
    QGroupBox* RGFormatusb = nullptr; // items "disc" and "part1" in two columns

    // The selected item of RGFormatusb: 0 "disc", 1 "part1".
    int RGFormatusbIndex() const;
    void setRGFormatusbIndex(int index);

    // Progress window: caption and status, gauge at 0 shown (and GALabel, empty, when withLabel),
    // shown without waiting.
    void ShowProgress(const QString& caption, const QString& status, bool withLabel);
    // Moves the gauge; values outside 0 to 100 are held at the nearer end.
    void SetProgress(int value);
    // Closes the window and hides the gauge and its label again.
    void CloseProgress();
    // Name dialog: the field preset with proposed, shown modally until OK; the field's text.
    QString AskName(const QString& caption, const QString& status, const QString& proposed);
    // Device choice: shown modally until OK; the selected item's index.
    int AskDevice(const QString& status);

protected:
    void FormShow() override;

private:
    QButtonGroup* deviceItems_ = nullptr;
};

extern TWAITform* WAITform;
