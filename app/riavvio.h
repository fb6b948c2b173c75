#pragma once

#include "wait.h"

#include <QFont>

class QLabel;
class QPushButton;

// The reboot wait window: shown while the receiver restarts after a flash; its button lets the
// user give up waiting.
class TWND_RIAVVIO : public TBusyDialog {
    Q_OBJECT
public:
    explicit TWND_RIAVVIO(QWidget* parent = nullptr);
    ~TWND_RIAVVIO() override;

    QLabel* StaticText1 = nullptr;
    QPushButton* AbortButton = nullptr;
    bool AbortRequested = false; // the button was pressed since the window was last shown

    void AbortButtonClick();

protected:
    void FormShow() override;

private:
    void FitText();
    QFont baseFont_;
};

extern TWND_RIAVVIO* WND_RIAVVIO;
