#pragma once

// The multiboot page against a named simulated receiver (sim_scenarios.h): one line states the
// receiver a test wants.
#include "form_fixture.h"
#include "sim_scenarios.h"
#include "sim_storage.h"

#include <QIcon>

class MultibootTest : public FormTest {
  protected:
    // Starts the receiver of that name; false when the simulator cannot run here.
    bool startNamed(const QString& name) {
        scenario = qb::sim::namedScenario(name);
        scenario.settings.clear();
        return startReceiver();
    }
    QStringList items(const QListWidget* list) const {
        QStringList out;
        for (int i = 0; i < list->count(); ++i)
            out << list->item(i)->text();
        return out;
    }
    // A plugin folder on the PC with the three files (or the ones named).
    QString pluginFolder(const QStringList& names = {"flash_setup.so", "flash_setup.cfg", "tools.tar.gz"}) {
        const QString folder = home.filePath("plugin");
        for (const QString& n : names)
            e2e::WriteFile(folder + "/" + n, "plugin file " + n.toLatin1() + "\n");
        return folder;
    }
    // The program's own logins so far (one per receiver connection).
    int ftpLogins() const { return receiver.ftpLog().filter(QRegularExpression("^USER ")).size(); }
    static QString usbNode(const QString& n) { return "/dev/scsi/host0/bus0/target0/lun0/" + n; }
};

#define START_NAMED_OR_SKIP(name)                                                                            \
    do {                                                                                                     \
        if (!startNamed(name))                                                                               \
            GTEST_SKIP() << "simulated receiver unavailable: "                                               \
                         << qb::sim::SimReceiver::unavailableReason().toStdString();                         \
    } while (0)
