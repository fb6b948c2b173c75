#include "wait.h"

#include "latin1input.h"
#include "platform/pump.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

TWAITform* WAITform = nullptr;

void CentreOnMainWindow(QWidget* w) {
    QWidget* main = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMainWindow*>(top) && top != w) {
            main = top;
            break;
        }
    }
    QRect area;
    if (main && main->isVisible())
        area = main->frameGeometry();
    else if (QScreen* screen = QApplication::primaryScreen())
        area = screen->availableGeometry();
    if (area.isEmpty()) return;
    QRect r = w->frameGeometry();
    r.moveCenter(area.center());
    w->move(r.topLeft());
}

TBusyDialog::TBusyDialog(QWidget* parent, Qt::WindowFlags extra)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint |
                          extra) {}

void TBusyDialog::setClientSize(int w, int h) {
    setFixedSize(w, h);
}

void TBusyDialog::showEvent(QShowEvent* event) {
    FormShow();
    CentreOnMainWindow(this);
    QDialog::showEvent(event);
}

void TBusyDialog::closeEvent(QCloseEvent* event) {
    // spontaneous() is true for a close from the window system. A close() by the program passes,
    // which lets an operation take down its own window.
    if (event->spontaneous() && qb::OperationBusy::active()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TBusyDialog::keyPressEvent(QKeyEvent* event) {
    // QDialog turns Esc into reject(), which is no spontaneous close, so closeEvent could not hold
    // it back.
    if (event->key() == Qt::Key_Escape && qb::OperationBusy::active()) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

TWAITform::TWAITform(QWidget* parent) : TBusyDialog(parent) {
    setObjectName("WAITform");
    setClientSize(317, 77);
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(8, 6, 8, 6);
    rows->setSpacing(4);

    LBL1 = new QLabel(this);
    LBL1->setObjectName("LBL1");
    LBL1->setTextFormat(Qt::PlainText); // it also shows names the receiver sends
    LBL1->setAlignment(Qt::AlignCenter);
    QFont bold = LBL1->font();
    bold.setBold(true);
    LBL1->setFont(bold);
    rows->addWidget(LBL1, 1);

    GA = new QProgressBar(this);
    GA->setObjectName("GA");
    GA->setRange(0, 100);
    GA->setValue(0);
    GA->setTextVisible(false);
    GA->setFixedHeight(16);
    GA->setVisible(false);
    rows->addWidget(GA);

    GALabel = new QLabel(this);
    GALabel->setObjectName("GALabel");
    GALabel->setTextFormat(Qt::PlainText);
    GALabel->setAlignment(Qt::AlignCenter);
    GALabel->setVisible(false);
    rows->addWidget(GALabel);

    auto* entry = new QHBoxLayout;
    entry->setSpacing(8);
    ImageNameEdit = new QLineEdit(this);
    ImageNameEdit->setObjectName("ImageNameEdit");
    ImageNameEdit->setMaxLength(16);
    qb::AcceptLatin1Only(ImageNameEdit, "image name"); // the name goes into the receiver's files
    ImageNameEdit->setVisible(false);
    entry->addWidget(ImageNameEdit, 1);

    RGFormatusb = new QGroupBox(this);
    RGFormatusb->setObjectName("RGFormatusb");
    auto* items = new QHBoxLayout(RGFormatusb);
    items->setContentsMargins(8, 2, 8, 2);
    deviceItems_ = new QButtonGroup(RGFormatusb);
    int id = 0;
    for (const char* item : {"disc", "part1"}) {
        auto* radio = new QRadioButton(QString::fromLatin1(item), RGFormatusb);
        deviceItems_->addButton(radio, id++);
        items->addWidget(radio, 1);
    }
    deviceItems_->button(0)->setChecked(true);
    RGFormatusb->setVisible(false);
    entry->addWidget(RGFormatusb, 1);

    ImageNameOkButton = new QPushButton("OK", this);
    ImageNameOkButton->setObjectName("ImageNameOkButton");
    ImageNameOkButton->setDefault(true);
    ImageNameOkButton->setMinimumWidth(64);
    ImageNameOkButton->setVisible(false);
    connect(ImageNameOkButton, &QPushButton::clicked, this, &QDialog::accept);
    entry->addWidget(ImageNameOkButton);
    rows->addLayout(entry);
}

TWAITform::~TWAITform() {
    if (WAITform == this) WAITform = nullptr;
}

int TWAITform::RGFormatusbIndex() const {
    return std::max(0, deviceItems_->checkedId());
}

void TWAITform::setRGFormatusbIndex(int index) {
    if (auto* b = deviceItems_->button(index)) b->setChecked(true);
}

void TWAITform::FormShow() {
    // The window takes the focus, so Enter reaches its OK button at once.
    QTimer::singleShot(0, this, [this] {
        activateWindow();
        raise();
        if (ImageNameEdit->isVisible()) ImageNameEdit->setFocus();
    });
}

void TWAITform::ShowProgress(const QString& caption, const QString& status, bool withLabel) {
    setWindowTitle(caption);
    LBL1->setText(status);
    GA->setValue(0);
    GA->setVisible(true);
    GALabel->clear();
    GALabel->setVisible(withLabel);
    // Painted with the next events: every caller goes on to open the connection, whose waits
    // handle them while the receiver answers.
    show();
}

void TWAITform::SetProgress(int value) {
    GA->setValue(std::clamp(value, 0, 100));
}

void TWAITform::CloseProgress() {
    close();
    GA->setVisible(false);
    GALabel->setVisible(false);
}

QString TWAITform::AskName(const QString& caption, const QString& status, const QString& proposed) {
    setWindowTitle(caption);
    LBL1->setText(status);
    // A proposal longer than the field's maximum is cut to 16 characters.
    ImageNameEdit->setText(proposed);
    ImageNameEdit->selectAll();
    ImageNameEdit->setVisible(true);
    ImageNameOkButton->setVisible(true);
    exec();
    // Read however the dialog was ended; the text may be empty.
    const QString name = ImageNameEdit->text();
    ImageNameEdit->setVisible(false);
    ImageNameOkButton->setVisible(false);
    return name;
}

int TWAITform::AskDevice(const QString& status) {
    LBL1->setText(status);
    RGFormatusb->setVisible(true);
    ImageNameOkButton->setVisible(true);
    exec();
    RGFormatusb->setVisible(false);
    ImageNameOkButton->setVisible(false);
    // The checked item is not reset between calls, so the last choice is offered again next time.
    return RGFormatusbIndex();
}
