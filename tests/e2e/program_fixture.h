/*
 * Builds a fresh program for each test: a private home folder, the global windows, and a scripted
 * responder that takes the place of the real one for message boxes. A test edits the scenario
 * first and then starts the receiver, because the scenario is handed over at that moment. Teardown
 * prints both logs if the test failed, then deletes the windows, puts the old responder back and
 * stops the receiver.
 */
#pragma once

// The program under test in the test process, against a simulated receiver on loopback.
#include "core/tempfolder.h"
#include "debug.h"
#include "main.h"
#include "platform/pump.h"
#include "platform/uihost.h"
#include "riavvio.h"
#include "simplewait.h"
#include "wait.h"
#include "sim_receiver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace e2e {
// The test process's resident memory (VmRSS) in KiB, -1 when unreadable: the program runs in it.
inline qint64 ResidentKb() {
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly)) return -1;
    // A line such as "VmRSS:   5120 kB" loses its 6-character label and the padding, then splits
    // at the space, so 5120 is returned without its unit.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}
} // namespace e2e

class ProgramTest : public ::testing::Test {
protected:
    QTemporaryDir home;
    qb::ScriptedResponder ui;
    qb::sim::SimReceiver receiver;
    qb::sim::Scenario scenario;
    qb::UiResponder* previousResponder = nullptr;

    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        // These must be set before the windows and the temporary folder path below are made, so
        // that a test stays inside its own home.
        qputenv("QB_HOME", home.filePath("app").toLocal8Bit());
        qputenv("TMPDIR", home.filePath("tmp").toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit());
        QDir().mkpath(home.filePath("app"));
        QDir().mkpath(home.filePath("tmp"));
        previousResponder = qb::UiHost::responder();
        qb::UiHost::setResponder(&ui);
        DebugWindow = new TDebugWindow;
        Form1 = new TForm1;
        WAITform = new TWAITform;
        SimpleWaitForm = new TSimpleWaitForm;
        WND_RIAVVIO = new TWND_RIAVVIO;
        ASSERT_TRUE(Form1->Texts.load(QB_SOURCE_DIR "/app/Locale/English.locale.txt"));
        Form1->TempFolder = qb::LocalTempFolderPath();
        Form1->IP->setText("127.0.0.1");
        Form1->Login->setText(scenario.user);
        Form1->Password->setText(scenario.password);
    }

    void TearDown() override {
        // Runs before the deletes because log() reads both Form1 and DebugWindow. The null check
        // covers a SetUp that stopped before making the windows, as GoogleTest calls TearDown even
        // then.
        if (HasFailure() && DebugWindow) {
            std::fprintf(stderr, "--- program log ---\n%s\n--- receiver command log ---\n%s\n",
                         qPrintable(log()), qPrintable(receiver.commandLog().join("\n")));
        }
        delete WND_RIAVVIO;
        WND_RIAVVIO = nullptr;
        delete SimpleWaitForm;
        SimpleWaitForm = nullptr;
        delete WAITform;
        WAITform = nullptr;
        delete Form1;
        Form1 = nullptr;
        delete DebugWindow;
        DebugWindow = nullptr;
        // The responder is a member of this fixture, so the host must let go of its address before
        // the fixture is destroyed.
        qb::UiHost::setResponder(previousResponder);
        receiver.stop();
    }

    // Starts the receiver; skips the test when the simulator cannot run here.
    bool startReceiver() {
        if (!qb::sim::SimReceiver::unavailableReason().isEmpty())
            return false;
        receiver.start(scenario);
        // A test may have changed the scenario's user or password since SetUp filled these fields.
        Form1->Login->setText(scenario.user);
        Form1->Password->setText(scenario.password);
        return true;
    }

    // The log window's text with the lines that wait for the next handling of events.
    QString log() const {
        Form1->FlushLog();
        return DebugWindow->Memo1->toPlainText();
    }

    // Handles events for a while, for output still on its way.
    static void settle(int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            qb::SleepMs(5);
    }
};

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave only the helper, and the test body would run on.
#define START_RECEIVER_OR_SKIP()                                                                         \
    do {                                                                                                 \
        if (!startReceiver())                                                                            \
            GTEST_SKIP() << "simulated receiver unavailable: "                                           \
                         << qb::sim::SimReceiver::unavailableReason().toStdString();                     \
    } while (0)
