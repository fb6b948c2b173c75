#pragma once

#include "core/messages.h"

#include <QStringList>

#include <stdexcept>
#include <string>

// What the receiver did when a workflow could not go on: it went silent, it hung up, a tool
// died. The message says so in words a user can act on.
class ReceiverError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The connection went away during a wait. Callers that expect the receiver to restart take this
// as the restart under way; everywhere else it is an error like the others.
class ConnectionLost : public ReceiverError {
  public:
    ConnectionLost() : ReceiverError("The connection with the receiver was lost.") {}
    // A connection that failed because the link went silent says so.
    explicit ConnectionLost(const QString& message) : ReceiverError(message.toStdString()) {}
};

// The channel settings restore stopped before every list was back: which lists did not go back
// (the receiver keeps its old ones), the folder on the PC that keeps them, and why.
class SettingsNotBack : public ReceiverError {
  public:
    SettingsNotBack(const QString& message, const QStringList& notSent, const QString& folder,
                    const QString& detail)
        : ReceiverError(qb::msg::Detail(message, detail).toStdString()), NotSent(notSent), Folder(folder),
          Why(detail) {}
    QStringList NotSent;
    QString Folder;
    QString Why;
};

// An upload or download that did not arrive whole: the receiver's count of the file is not the
// PC's. The message says which file and how far it came; nothing used the file.
class TransferBroke : public ReceiverError {
  public:
    explicit TransferBroke(const QString& why) : ReceiverError(why.toStdString()), Why(why) {}
    QString Why;
};

// A failure whose message already says what happened, the receiver's state and what to do.
class WordedError : public ReceiverError {
  public:
    using ReceiverError::ReceiverError;
};

// The FTP login of a receiver connection failed: nothing was changed on the receiver. Lost: the
// connection broke or went silent, rather than the server refusing.
class FtpLoginFailed : public ReceiverError {
  public:
    explicit FtpLoginFailed(const QString& detail, bool lost = false)
        : ReceiverError(
              qb::msg::Detail(lost ? qb::msg::FtpLoginConnectionLost : qb::msg::FtpLoginFailed, detail)
                  .toStdString()),
          Why(detail), Lost(lost) {}
    QString Why;
    bool Lost;
};

// The text of an error box for a failure of a workflow: a message that is whole already as it is,
// any other behind what the workflow says happened, as its detail.
inline QString FailureText(const std::exception& e, const QString& what) {
    if (dynamic_cast<const WordedError*>(&e) || dynamic_cast<const FtpLoginFailed*>(&e))
        return QString::fromUtf8(e.what());
    return qb::msg::Detail(what, QString::fromUtf8(e.what()));
}
