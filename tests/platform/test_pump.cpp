#include "platform/pump.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

using namespace qb;

namespace {
// Far longer than any of the cases needs: a wait that reaches it has slept through its event.
constexpr int kBoundMs = 60000;
} // namespace

TEST(WaitEvents, WakesOnWhatArrivesNotAtItsBound) {
    struct Case {
        const char* what;
        std::function<void(std::atomic<bool>&)> cause;
    };
    const Case cases[] = {
        {"a wake-up from another thread",
         [](std::atomic<bool>& happened) {
             std::thread([&happened] {
                 std::this_thread::sleep_for(std::chrono::milliseconds(20));
                 happened = true;
                 WakeWaiters();
             }).detach();
         }},
        {"an event posted from another thread",
         [](std::atomic<bool>& happened) {
             std::thread([&happened] {
                 std::this_thread::sleep_for(std::chrono::milliseconds(20));
                 QMetaObject::invokeMethod(
                     QCoreApplication::instance(), [&happened] { happened = true; }, Qt::QueuedConnection);
             }).detach();
         }},
        {"a timer",
         [](std::atomic<bool>& happened) { QTimer::singleShot(20, [&happened] { happened = true; }); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<bool> happened{false};
        QElapsedTimer clock;
        clock.start();
        c.cause(happened);
        while (!happened && clock.elapsed() < kBoundMs)
            WaitEvents(kBoundMs);
        EXPECT_TRUE(happened);
        EXPECT_LT(clock.elapsed(), kBoundMs / 2);
        ProcessMessages();
    }
}

// A wait loop looks at its condition between two waits. An event already pending when the wait
// starts may end what the loop waits for: the wait handles it and returns, and blocks only when
// nothing was there.
TEST(WaitEvents, APendingEventIsHandledAndEndsTheWait) {
    bool happened = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&happened] { happened = true; }, Qt::QueuedConnection);
    QElapsedTimer clock;
    clock.start();
    WaitEvents(kBoundMs);
    EXPECT_TRUE(happened);
    EXPECT_LT(clock.elapsed(), kBoundMs / 2);
}
