#include "debug.h"

#include <QVBoxLayout>

TDebugWindow* DebugWindow = nullptr;

TDebugWindow::TDebugWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("DebugWindow");
    auto* layout = new QVBoxLayout(this);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setReadOnly(true);
    layout->addWidget(Memo1);
}
