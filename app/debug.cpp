/*
 * Sets up a read-only, white-on-black text window that drops its oldest lines once the memo is
 * full. The constructor does not touch the global pointer, so the creator has to set it.
 */
#include "debug.h"

#include <QVBoxLayout>

TDebugWindow* DebugWindow = nullptr;

TDebugWindow::TDebugWindow(QWidget* parent)
    : QWidget(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName("DebugWindow");
    setWindowTitle("Quillbarrow - debug window");
    setFixedSize(633, 330);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setReadOnly(true);
    Memo1->setMaximumBlockCount(kDebugLogLines); // a command may print millions of lines
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    QPalette pal = Memo1->palette();
    pal.setColor(QPalette::Base, Qt::black);
    pal.setColor(QPalette::Text, Qt::white);
    Memo1->setPalette(pal);
    QFont mono("Monospace");
    mono.setStyleHint(QFont::TypeWriter);
    Memo1->setFont(mono);
    layout->addWidget(Memo1);
}

TDebugWindow::~TDebugWindow() {
    // With two windows alive, destroying one that the pointer does not name must leave the pointer
    // to the other intact.
    if (DebugWindow == this) DebugWindow = nullptr;
}
