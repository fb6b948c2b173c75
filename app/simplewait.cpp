/*
 * Shows one bold line in a small fixed window while the caller goes on working. ShowLine sets the
 * text, shows the window without blocking and then lets waiting events run, so that the line can
 * be painted before the caller's next long step.
 */
#include "simplewait.h"

#include "main.h"
#include "platform/pump.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

TSimpleWaitForm* SimpleWaitForm = nullptr;

TSimpleWaitForm::TSimpleWaitForm(QWidget* parent) : TBusyDialog(parent) {
    setObjectName("SimpleWaitForm");
    setClientSize(260, 45);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* bevel = new QFrame(this);
    bevel->setFrameShape(QFrame::Panel);
    bevel->setFrameShadow(QFrame::Raised);
    bevel->setLineWidth(1);
    outer->addWidget(bevel);
    auto* inner = new QVBoxLayout(bevel);
    inner->setContentsMargins(6, 4, 6, 4);
    LBL_simplewait = new QLabel(bevel);
    LBL_simplewait->setObjectName("LBL_simplewait");
    LBL_simplewait->setTextFormat(Qt::PlainText);
    LBL_simplewait->setAlignment(Qt::AlignCenter);
    QFont f = LBL_simplewait->font();
    f.setBold(true);
    LBL_simplewait->setFont(f);
    inner->addWidget(LBL_simplewait);
}

TSimpleWaitForm::~TSimpleWaitForm() {
    // Another instance may own the global by now; it is then left alone.
    if (SimpleWaitForm == this)
        SimpleWaitForm = nullptr;
}

void TSimpleWaitForm::ShowLine(const QString& line) {
    LBL_simplewait->setText(line);
    show();
    qb::ProcessMessages();
}

void TSimpleWaitForm::FormShow() {
    // Without a main window the title stays as it was.
    if (Form1)
        setWindowTitle(Form1->GetStr(144));
}
