/*
 * Shows a fixed-size notice with one button during a wait, worded in the current language. Each
 * show refills the texts, clears AbortRequested and then shrinks the type until the text fits. A
 * click only raises that flag, so the code that waits has to read it and end the wait itself.
 */
#include "riavvio.h"

#include "main.h"

#include <QHBoxLayout>
#include <QLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

TWND_RIAVVIO* WND_RIAVVIO = nullptr;

TWND_RIAVVIO::TWND_RIAVVIO(QWidget* parent) : TBusyDialog(parent) {
    setObjectName("WND_RIAVVIO");
    setClientSize(483, 235);
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(12, 6, 12, 8);
    rows->setSpacing(4);
    StaticText1 = new QLabel(this);
    StaticText1->setObjectName("StaticText1");
    StaticText1->setTextFormat(Qt::PlainText);
    StaticText1->setAlignment(Qt::AlignCenter);
    StaticText1->setWordWrap(true);
    baseFont_ = StaticText1->font();
    baseFont_.setBold(true);
    StaticText1->setFont(baseFont_);
    rows->addWidget(StaticText1, 1);
    AbortButton = new QPushButton(this);
    AbortButton->setObjectName("AbortButton");
    AbortButton->setIcon(style()->standardIcon(QStyle::SP_BrowserStop));
    AbortButton->setAutoDefault(false);
    AbortButton->setMinimumSize(110, 28);
    connect(AbortButton, &QPushButton::clicked, this, [this] { AbortButtonClick(); });
    rows->addWidget(AbortButton, 0, Qt::AlignHCenter);
}

TWND_RIAVVIO::~TWND_RIAVVIO() {
    // A second instance that goes away must not clear a global pointing at another one.
    if (WND_RIAVVIO == this)
        WND_RIAVVIO = nullptr;
}

void TWND_RIAVVIO::FormShow() {
    auto t = [](int n) { return Form1 ? Form1->GetStr(n) : QString(); };
    const QString cr = "\n";
    setWindowTitle(t(186));
    StaticText1->setText(cr + t(187) + cr + cr + t(188) + cr + cr + t(189) + cr + t(190) + cr + cr + t(191) + cr +
                         cr + t(192) + cr + t(193) + cr + cr + t(194));
    SetCaption(AbortButton, t(195));
    // Cleared on every show, so a press during an earlier wait cannot end this one.
    AbortRequested = false;
    FitText();
}

// The text takes the window's whole height: a long translation gets a smaller type rather than
// lines cut off at the bottom.
void TWND_RIAVVIO::FitText() {
    // The layout has to run first, because the label's width and height are read below.
    layout()->activate();
    QFont f = baseFont_;
    StaticText1->setFont(f);
    const int width = StaticText1->width() > 0 ? StaticText1->width() : this->width() - 24;
    const int room = StaticText1->height() > 0 ? StaticText1->height() : this->height() - 60;
    // Half a point less per round, and the limit of 6 ends the loop even if the text never fits:
    // from 9 points that is six rounds at most.
    while (StaticText1->heightForWidth(width) > room && f.pointSizeF() > 6) {
        f.setPointSizeF(f.pointSizeF() - 0.5);
        StaticText1->setFont(f);
    }
}

// The window stays open: the flash closes it when its reconnect loop ends.
void TWND_RIAVVIO::AbortButtonClick() { AbortRequested = true; }
