#include "debug.h"
#include "main.h"
#include "platform/uihost.h"
#include "riavvio.h"
#include "simplewait.h"
#include "start.h"
#include "wait.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

namespace {

// The six windows, in the order the program has always made them. The main window is shown at
// once, so its show handler runs before the others exist; the language chooser then comes up
// modally on top of it on a first run, before the remaining windows are made.
void CreateWindows() {
    Form1 = new TForm1;
    Form1->show();
    StartForm = new TStartForm;
    StartForm->LoadLocale = [] { return Form1->LoadLocale(); };
    if (!Form1->EndRequested) StartForm->FormCreate(Form1->IniVersion);
    DebugWindow = new TDebugWindow;
    Form1->FlushLog();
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
#ifdef QB_TEST_HOOKS
    // Test builds only: every box answered with its default and printed, so a child process never blocks.
    static qb::ScriptedResponder autoAnswer;
    if (qEnvironmentVariableIsSet("QB_TEST_AUTO_ANSWER")) {
        autoAnswer.onBox = [](const qb::ShownBox& box) {
            std::printf("box=%s\n", qPrintable(QString(box.text).replace('\n', "|")));
            std::fflush(stdout);
        };
        qb::UiHost::setResponder(&autoAnswer);
    }
    // Report what came up and end after a while, so a test can start the program.
    const int quitAfter = qEnvironmentVariableIntValue("QB_TEST_QUIT_AFTER_MS");
    QTimer quitTimer;
    if (quitAfter > 0) {
        // A modal window still up (the language chooser) is reported and closed first.
        QObject::connect(&quitTimer, &QTimer::timeout, &app, [] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                std::printf("modal=%s\n", qPrintable(modal->objectName()));
                std::fflush(stdout);
                modal->close();
                return;
            }
            std::printf("caption=%s\npage=%d\n", qPrintable(Form1->windowTitle()),
                        Form1->PageControl1->currentIndex());
            std::fflush(stdout);
            Form1->close();
        });
        quitTimer.start(quitAfter);
    }
#endif
    CreateWindows();
    const int rc = app.exec();
    DestroyWindows();
    return rc;
}
