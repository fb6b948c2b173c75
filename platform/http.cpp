/*
 * Makes one blocking call out of Qt's asynchronous request. Get checks the address, starts the
 * request and runs a local event loop until the reply finishes or is aborted. The handlers only
 * collect bytes and set flags, and the verdict is reached after the loop. Each failure leaves as
 * an HttpError.
 */
#include "platform/http.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

namespace qb {

namespace {
[[noreturn]] void fail(const QString& message) { throw HttpError(message.toStdString()); }
} // namespace

QByteArray HttpClient::Get(const QString& url, int timeoutMs) {
    const QUrl target(url, QUrl::StrictMode);
    if (!target.isValid() || (target.scheme() != QLatin1String("http") && target.scheme() != QLatin1String("https")) ||
        target.host().isEmpty())
        fail(QStringLiteral("Invalid web address: %1").arg(url));
#ifdef QB_TEST_HOOKS
    if (target.host() != QLatin1String("localhost") && !QHostAddress(target.host()).isLoopback())
        fail(QStringLiteral("Address refused in test builds: %1").arg(url));
#endif

    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    QNetworkRequest request(target);
    request.setRawHeader("Accept", Accept);
    request.setHeader(QNetworkRequest::UserAgentHeader, UserAgent);
    request.setTransferTimeout(timeoutMs);

    QNetworkReply* reply = manager.get(request);
    QByteArray body;
    bool tooLarge = false;
    bool timedOut = false;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    // Bounds the whole exchange, while the transfer timeout above restarts whenever bytes move.
    // The flag is set before abort(), which itself makes the reply finish and so ends the loop.
    QObject::connect(&timer, &QTimer::timeout, reply, [&] {
        timedOut = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        body += reply->readAll();
        if (body.size() > MaxBytes) {
            tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    // A reply that has already finished would not emit the signal again, and the loop would never
    // quit.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    timer.stop();
    body += reply->readAll();

    // Tested before the timeout, because aborting for size also yields OperationCanceledError. A
    // body of exactly MaxBytes passes.
    if (tooLarge || body.size() > MaxBytes)
        fail(QStringLiteral("The answer from %1 is too large.").arg(url));
    if (timedOut || reply->error() == QNetworkReply::TimeoutError ||
        reply->error() == QNetworkReply::OperationCanceledError)
        fail(QStringLiteral("No answer from %1 within %2 ms.").arg(url).arg(timeoutMs));
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A 3xx goes on to the status check, so a 302 is reported by its number.
    if (reply->error() != QNetworkReply::NoError && !(status >= 300 && status < 400))
        fail(reply->errorString());
    if (status < 200 || status > 299)
        fail(QStringLiteral("%1 answered with status %2.").arg(url).arg(status));
    return body;
}

} // namespace qb
