#include "platform/pump.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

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
    if (ms > 0) QThread::msleep(static_cast<unsigned long>(ms));
}

void WaitEvents(int ms) {
    if (ms <= 0) {
        ProcessMessages();
        return;
    }
    // No round of the pending events first: one of them may end what the caller waits for, and
    // the caller must see that before anything blocks. Pending events end the wait at once.
    // The timer bounds the wait; any other event ends it sooner.
    QTimer bound;
    bound.setSingleShot(true);
    bound.setTimerType(Qt::PreciseTimer);
    bound.start(ms);
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    QCoreApplication::sendPostedEvents();
}

void WakeWaiters() {
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [] {}, Qt::QueuedConnection);
}

bool OperationBusy::active() {
    return busyDepth > 0;
}

BusyScope::BusyScope() {
    ++busyDepth;
}
BusyScope::~BusyScope() {
    --busyDepth;
}

} // namespace qb
