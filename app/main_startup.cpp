#include "debug.h"
#include "main.h"

TForm1* Form1 = nullptr;

TForm1::TForm1(QWidget* parent) : QMainWindow(parent) {
    setObjectName("Form1");
    setupControls(this);
    setWindowTitle("Quillbarrow - v2.0");
}

void TForm1::QbDebug(const QString& line) {
    if (DebugWindow)
        DebugWindow->Memo1->appendPlainText(line);
}
