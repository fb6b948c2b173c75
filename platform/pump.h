#pragma once

// Keeping the window alive during long operations that run on the user-interface thread.
namespace qb {

// Handles every event already posted (received telnet pieces included), without waiting for more.
void ProcessMessages();

// Sleeps about ms milliseconds, handling the events already posted first, so that a slow poll
// never throttles what the receiver sends.
void SleepMs(int ms);

// Waits until an event is there (received telnet text, a timer, a repaint, a wake-up; one already
// pending ends the wait at once) or ms pass, and handles what is there: a wait built on it looks
// at its condition as soon as what it waits for has been handled, never later than ms after the
// last look. With ms <= 0 it handles the pending events without waiting.
void WaitEvents(int ms);

// Wakes a WaitEvents running on the user-interface thread; callable from any thread.
void WakeWaiters();

// A second operation, a window close or Esc on a wait window is refused while one runs.
class OperationBusy {
  public:
    static bool active();
};

// Marks an operation as running for its lifetime; nests harmlessly.
class BusyScope {
  public:
    BusyScope();
    ~BusyScope();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;
};

} // namespace qb
