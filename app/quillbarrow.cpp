#include "debug.h"
#include "main.h"
#include "riavvio.h"
#include "simplewait.h"
#include "start.h"
#include "wait.h"

#include <QApplication>

namespace {

// The six windows, in the order the program has always made them. The main window is shown at
// once, so its show handler runs before the others exist; the language chooser then comes up
// modally on top of it on a first run, before the remaining windows are made.
void CreateWindows() {
    Form1 = new TForm1;
    Form1->show();
    StartForm = new TStartForm;
    // The start-up gives the chooser the main window's LoadLocale and the INI file's version line.
    StartForm->FormCreate(QString());
    DebugWindow = new TDebugWindow;
    WAITform = new TWAITform;
    SimpleWaitForm = new TSimpleWaitForm;
    WND_RIAVVIO = new TWND_RIAVVIO;
}

void DestroyWindows() {
    delete WND_RIAVVIO;
    delete SimpleWaitForm;
    delete WAITform;
    delete DebugWindow;
    delete StartForm;
    delete Form1;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    CreateWindows();
    const int rc = app.exec();
    DestroyWindows();
    return rc;
}
