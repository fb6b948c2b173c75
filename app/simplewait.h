#pragma once

#include "wait.h"

class QLabel;

// The one-line wait window: a bold centred line on a raised panel.
class TSimpleWaitForm : public TBusyDialog {
    Q_OBJECT
public:
    explicit TSimpleWaitForm(QWidget* parent = nullptr);
    ~TSimpleWaitForm() override;

    QLabel* LBL_simplewait = nullptr;

    // Sets the line and shows the window without waiting.
    void ShowLine(const QString& line);

protected:
    void FormShow() override; // caption: text 144
};

extern TSimpleWaitForm* SimpleWaitForm;
