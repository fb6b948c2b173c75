/*
 * Offers the main window's languages in a modal, frameless box and has the chosen one loaded.
 * FormCreate opens it when needed, each show copies the list afresh, and a choice is passed to the
 * main window's list by its index, so both lists must keep the same order. OK, Esc and a close all
 * end in SpeedButton1Click.
 */
#include "start.h"

#include "main.h"
#include "wait.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TStartForm* StartForm = nullptr;

namespace {
const char kStartTitle[] = "Quillbarrow - v2.0";
}

TStartForm::TStartForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName("StartForm");
    setFixedSize(333, 100);
    setModal(true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* bevel = new QFrame(this);
    bevel->setFrameShape(QFrame::Panel);
    bevel->setFrameShadow(QFrame::Raised);
    bevel->setLineWidth(2);
    bevel->setAutoFillBackground(true);
    QPalette pal = bevel->palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Active, QPalette::Highlight)); // active caption colour
    bevel->setPalette(pal);
    outer->addWidget(bevel);
    auto* rows = new QVBoxLayout(bevel);
    rows->setContentsMargins(14, 8, 14, 10);
    rows->setSpacing(8);

    StaticText1 = new QLabel(bevel);
    StaticText1->setObjectName("StaticText1");
    StaticText1->setTextFormat(Qt::PlainText);
    StaticText1->setAlignment(Qt::AlignCenter);
    QFont big = StaticText1->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.5);
    StaticText1->setFont(big);
    QPalette white = StaticText1->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    StaticText1->setPalette(white);
    rows->addWidget(StaticText1);

    auto* choice = new QHBoxLayout;
    choice->setSpacing(8);
    LinguaComboBox = new QComboBox(bevel);
    LinguaComboBox->setObjectName("LinguaComboBox");
    choice->addWidget(LinguaComboBox, 1);
    SpeedButton1 = new QPushButton("OK", bevel);
    SpeedButton1->setObjectName("SpeedButton1");
    SpeedButton1->setFlat(true);
    SpeedButton1->setDefault(true);
    SpeedButton1->setMinimumWidth(64);
    QPalette flat = SpeedButton1->palette();
    flat.setColor(QPalette::ButtonText, Qt::white);
    SpeedButton1->setPalette(flat);
    QFont bold = SpeedButton1->font();
    bold.setBold(true);
    SpeedButton1->setFont(bold);
    choice->addWidget(SpeedButton1);
    rows->addLayout(choice);

    // Only a choice by the user counts: filling the list must not select anything in the main window.
    connect(LinguaComboBox, &QComboBox::activated, this, [this](int i) { LinguaComboBoxChange(i); });
    connect(SpeedButton1, &QPushButton::clicked, this, [this] { SpeedButton1Click(); });
}

TStartForm::~TStartForm() {
    if (StartForm == this)
        StartForm = nullptr;
}

void TStartForm::FormCreate(const QString& iniVersion) {
    // The comparison is exact, so an empty string or any other version opens the chooser. exec()
    // blocks, and the caller goes on after the choice is made.
    if (iniVersion != QLatin1String("v2.0"))
        exec();
}

void TStartForm::FormShow() {
    StaticText1->setText(QString::fromLatin1(kStartTitle));
    // Emptied first, since a second show would otherwise append the languages again.
    LinguaComboBox->clear();
    if (Form1 && Form1->LinguaComboBox) {
        for (int i = 0; i < Form1->LinguaComboBox->count(); ++i)
            LinguaComboBox->addItem(Form1->LinguaComboBox->itemText(i));
    }
    // An empty list gets -1, no selection. Setting the index from code does not emit activated, so
    // the main window's list is not touched here.
    LinguaComboBox->setCurrentIndex(LinguaComboBox->count() > 0 ? 0 : -1);
}

void TStartForm::LinguaComboBoxChange(int index) {
    if (Form1 && Form1->LinguaComboBox)
        Form1->LinguaComboBox->setCurrentIndex(index);
}

void TStartForm::SpeedButton1Click() {
    if (LoadLocale)
        LoadLocale(); // its own box tells of a failure; the captions are renewed either way
    // Comes after the load, so that the captions are renewed from the language just chosen.
    if (Form1)
        Form1->INIT_TEXT_LABELS();
    accept();
}

void TStartForm::showEvent(QShowEvent* event) {
    // The list is filled before the window is centred and handed to Qt, so it never appears empty
    // first.
    FormShow();
    CentreOnMainWindow(this);
    QDialog::showEvent(event);
}

// QDialog sends Esc here, and its close handler too. The base method is not called:
// SpeedButton1Click ends in accept(), which closes the dialog.
void TStartForm::reject() { SpeedButton1Click(); }
