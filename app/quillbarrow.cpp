#include "debug.h"
#include "main.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Form1 = new TForm1;
    Form1->show();
    DebugWindow = new TDebugWindow;
    int rc = app.exec();
    delete DebugWindow;
    delete Form1;
    return rc;
}
