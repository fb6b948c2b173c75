/*
 * Drains Qt's event queue on request and counts running operations, so that active() stays true
 * until the outermost of several nested BusyScope objects is destroyed.
 */
#include "platform/pump.h"

#include <QCoreApplication>
#include <QThread>

namespace qb {

namespace {
int busyDepth = 0;
}

void ProcessMessages() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void SleepMs(int ms) {
    ProcessMessages();
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}

bool OperationBusy::active() { return busyDepth > 0; }

BusyScope::BusyScope() { ++busyDepth; }
BusyScope::~BusyScope() { --busyDepth; }

} // namespace qb
