// The telnet shell: connect and log in, the line splitter, the watchers, waiting for the prompt.
#include "core/messages.h"
#include "core/textutil.h"
#include "main.h"
#include "platform/linkwatch.h"
#include "platform/pump.h"
#include "platform/uihost.h"
#include "receivererror.h"
#include "wait.h"

#include <QElapsedTimer>

#include <algorithm>

namespace {

std::string toLatin1(const QString& s) {
    return s.toLatin1().toStdString();
}
QString fromLatin1(const std::string& s) {
    return QString::fromLatin1(s.data(), qsizetype(s.size()));
}

} // namespace

void TForm1::sendLine(const std::string& text) {
    // An answer the watchers send on a connection that is gone: the connection is dropped, so the
    // wait in progress ends on it at once and its workflow reports it after the closing steps (an
    // error box from inside the watcher would come in the middle of the workflow).
    try {
        IdTelnet1.WriteLn(QByteArray::fromStdString(text));
    } catch (const qb::TelnetError& e) {
        QbDebug(QString("***ERROR: no answer sent: ") + e.what());
        IdTelnet1.Disconnect();
    }
}
void TForm1::logLine(const std::string& line) {
    QbDebug(fromLatin1(line));
}
void TForm1::setGauge(int position) {
    SetWaitGauge(position);
}
void TForm1::setStatusCaption(const std::string& text) {
    SetWaitStatus(fromLatin1(text));
}
std::string TForm1::loginName() {
    return toLatin1(Login->text());
}
std::string TForm1::password() {
    return toLatin1(Password->text());
}

void TForm1::InitTelnet() {
    IdTelnet1.Port = 23;
    IdTelnet1.Terminal = "dumb";
    connect(
        &IdTelnet1, &qb::TelnetClient::OnConnected, this, [this] { IdTelnet1Connected(); },
        Qt::DirectConnection);
    connect(&IdTelnet1, &qb::TelnetClient::OnDisconnected, this, [this] { IdTelnet1Disconnected(); });
    connect(&IdTelnet1, &qb::TelnetClient::OnDataAvailable, this,
            [this](const QByteArray& piece) { qb::RunGuarded([&] { IdTelnet1DataAvailable(piece); }); });
}

void ConnectThread::Execute() {
    try {
        Client.Connect();
    } catch (...) {
        // A refused or cancelled connect leaves the poll loop to report it.
    }
}

bool TForm1::TelnetConnectAttempt(int polls, const std::function<bool()>& giveUp) {
    ConnectThread worker(IdTelnet1);
    auto abandon = [&] {
        // Abandon the blocking connect and wait for the worker, so no connection is left behind.
        try {
            IdTelnet1.CancelConnect();
            IdTelnet1.Disconnect();
        } catch (...) {
        }
        worker.wait();
        // A worker that started its connect only after the cancel may have connected meanwhile.
        try {
            IdTelnet1.Disconnect();
        } catch (...) {
        }
        TelnetConnected = false;
    };
    worker.start(QThread::LowPriority);
    try {
        // polls of 10 ms at most; the connection, when it comes, ends the wait at once.
        QElapsedTimer clock;
        clock.start();
        const qint64 limit = qint64(polls) * kPollMs;
        while (!TelnetConnected && !giveUp()) {
            const qint64 left = limit - clock.elapsed();
            if (left <= 0) break;
            qb::WaitEvents(int(std::min<qint64>(kPollMs, left)));
        }
    } catch (...) {
        abandon();
        throw;
    }
    if (!TelnetConnected) {
        abandon();
        return false;
    }
    worker.wait(); // its connect has returned or is returning
    return true;
}

int TForm1::TELNETConnect() {
    Watch.startLogin();
    bool connected = false;
    try {
        IdTelnet1.Host = ReceiverAddress();
        IdTelnet1.Port = 23;
        TelnetWasConnected = false;
        // A connection that came and went already is a cut, not a receiver that does not answer.
        connected =
            TelnetConnectAttempt(kConnectPolls, [this] { return TelnetWasConnected && !TelnetConnected; });
    } catch (const std::exception& e) {
        QbDebug(QString("***ERROR: ") + e.what()); // an address we do not use: nothing was sent
    }
    if (!connected) {
        Watch.LoginPending = false;
        if (TelnetWasConnected) {
            QbDebug("***ERROR: connection lost during login");
            return 4;
        }
        return 1;
    }

    QElapsedTimer clock;
    clock.start();
    while (Watch.LoginPending) {
        qb::ProcessMessages();
        if (!Watch.LoginPending) break; // the piece just handled ended it
        const bool standing = TelnetConnected && IdTelnet1.Connected();
        if (!standing || clock.elapsed() > LoginLimitMs) {
            // Only "incorrect" is a refusal: a connection that went, or a dialogue that never came
            // to an end (garbage, no prompt), is no answer about the login name or the password.
            Watch.LoginPending = false;
            QbDebug(standing ? "***ERROR: login dialogue did not end"
                             : "***ERROR: connection lost during login");
            try {
                IdTelnet1.Disconnect();
            } catch (...) {
            }
            TelnetConnected = false;
            return standing ? 3 : 4;
        }
        qb::WaitEvents(10); // the receiver's next piece ends it at once
    }
    return Watch.LoginOk ? 0 : 2;
}

void TForm1::IdTelnet1Connected() {
    TelnetConnected = true;
    TelnetWasConnected = true;
}

void TForm1::IdTelnet1Disconnected() {
    TelnetConnected = false;
    Watch.connectionClosed();
}

void TForm1::IdTelnet1DataAvailable(const QByteArray& buffer) {
    Watch.dataAvailable(std::string_view(buffer.constData(), size_t(buffer.size())));
}

void TForm1::ProcessData(const std::string& line) {
    Watch.ProcessData(line);
}

int TForm1::ShellLine(const QString& text, bool marked) {
    // Another character would reach the shell as "?", which is a wildcard there.
    if (!qb::IsLatin1(text)) throw ReceiverError(qb::msg::ShellNotLatin1);
    std::string line = toLatin1(text);
    // both refuse a line that could pass for a prompt
    int target = 0;
    if (marked)
        line = Watch.markedLineSent(line, target);
    else
        target = Watch.shellLineSent(line);
    IdTelnet1.WriteLn(QByteArray::fromStdString(line));
    return target;
}

bool TForm1::PollUntil(const std::function<bool()>& done, int limitMs, int sleepMs) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        qb::ProcessMessages();
        if (done()) return true;
        if (!TelnetConnected || !IdTelnet1.Connected()) {
            if (IdTelnet1.WentSilent())
                throw ConnectionLost(qb::msg::LinkSilent(qb::CurrentLinkTimes().userTimeoutMs / 1000));
            throw ConnectionLost();
        }
        const qint64 left = limitMs - clock.elapsed();
        if (left < 0) return false;
        // Woken by the piece that may end the wait; sleepMs is only the longest look-away.
        qb::WaitEvents(int(std::min<qint64>(std::max(sleepMs, 1), left + 1)));
    }
}

void TForm1::WaitUntil(const std::function<bool()>& done, int limitMs, int sleepMs, const QString& what) {
    if (!PollUntil(done, limitMs, sleepMs)) {
        GiveUpShell(what);
        throw ReceiverError(qb::msg::ShellSilent(what, (limitMs + 999) / 1000).toStdString());
    }
}

void TForm1::GiveUpShell(const QString& what) {
    // After a command without answer the shell is in a state nobody knows (the command may still
    // run, and what is typed next waits behind it): the connection is closed, so the steps that
    // follow end at once instead of each waiting out its own limit on it.
    QbDebug("WARN: no answer to \"" + what + "\" within its limit: the shell connection is closed");
    try {
        IdTelnet1.Disconnect();
    } catch (const std::exception&) {
    }
}

QString TForm1::LostDuring() const {
    if (!IdTelnet1.WentSilent()) return qb::msg::ConnectionLostDuring;
    QString text = qb::msg::LinkSilent(qb::CurrentLinkTimes().userTimeoutMs / 1000);
    text[0] = text[0].toLower();
    return text;
}

QString TForm1::SilentNote() const {
    return IdTelnet1.WentSilent() ? qb::msg::LinkSilent(qb::CurrentLinkTimes().userTimeoutMs / 1000)
                                  : QString();
}

bool TForm1::WaitPrompt(int limit) {
    const int target = Watch.lastTarget();
    auto reached = [&] { return Watch.promptReached(target); };
    // The settings reload waits in slices: a slice that passes is not an error.
    if (limit > 0) return PollUntil(reached, limit, kPollMs);
    AwaitPrompt(target, Span::Short, "command");
    return true;
}

void TForm1::AwaitPrompt(int target, Span span, const QString& command) {
    WaitUntil([&] { return Watch.promptReached(target); }, CommandLimitMs(span), kPollMs, command);
}

void TForm1::Settle(int polls) {
    if (TestSettling) TestSettling(polls);
    // A deadline rather than a count of sleeps, which the handling of events would stretch.
    QElapsedTimer clock;
    clock.start();
    const qint64 limit = qint64(polls) * kPollMs;
    for (qint64 left = limit; left > 0; left = limit - clock.elapsed())
        qb::WaitEvents(int(left));
}

void TForm1::RunCommand(const QString& text, Span span) {
    AwaitPrompt(ShellLine(text), span, text);
}

int TForm1::RunChecked(const QString& command, Span span) {
    const int target = ShellLine(command, true);
    Watch.armExitStatus(target);
    Watch.ToolFailure.clear();
    AwaitPrompt(target, span, command);
    if (Watch.ExitStatus < 0)
        throw ReceiverError(
            QString("The receiver did not report how this command ended: %1").arg(command).toStdString());
    QbDebug(QString("OK:  exit status %1: %2").arg(Watch.ExitStatus).arg(command));
    return Watch.ExitStatus;
}

QString TForm1::ReceiverReason() const {
    return fromLatin1(Watch.ToolFailure.empty() ? Watch.ErrorOutput : Watch.ToolFailure);
}

std::vector<std::string> TForm1::RunCaptured(const QString& command, Span span) {
    const int target = ShellLine(command, true);
    Watch.armExitStatus(target); // Watch.ExitStatus tells how it ended
    Watch.armCapture(target);
    AwaitPrompt(target, span, command);
    return Watch.Captured;
}

TForm1::ToolEnd TForm1::FollowTool(const ToolWatch& watch) {
    QElapsedTimer quiet;
    quiet.start();
    long last = watch.activity ? watch.activity() : 0;
    for (;;) {
        qb::ProcessMessages();
        if (watch.show) watch.show();
        // The awaited end first: a failure line in the same piece belongs to the next phase.
        if (watch.done()) return ToolEnd::Done;
        if (watch.failed && watch.failed()) return ToolEnd::Failed;
        if (watch.startTarget > 0 && Watch.promptReached(watch.startTarget)) return ToolEnd::PromptEarly;
        if (!TelnetConnected || !IdTelnet1.Connected()) return ToolEnd::ConnectionLost;
        const long now = watch.activity ? watch.activity() : 0;
        if (now != last) {
            last = now;
            quiet.restart();
        } else if (quiet.elapsed() > watch.quietLimitMs) {
            return ToolEnd::Quiet;
        }
        qb::WaitEvents(watch.sleepMs); // the tool's next line ends it at once
    }
}

void TForm1::SetWaitGauge(int position) {
    if (WAITform) WAITform->GA->setValue(qBound(0, position, 100));
}

void TForm1::SetWaitStatus(const QString& text) {
    if (WAITform) WAITform->LBL1->setText(text);
}
