#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>

namespace qb {

class HttpError : public std::runtime_error {
    using runtime_error::runtime_error;
};

// A small synchronous HTTP GET for the update check: no proxy, no redirects followed, a bounded
// wait and a bounded body. The wait keeps the window painted but takes no user input.
class HttpClient {
public:
    QByteArray Accept = "text/html, */*";
    QByteArray UserAgent = "Mozilla/3.0 (compatible; Indy Library)";
    qint64 MaxBytes = 1 << 20;

    // The body of a 2xx answer. Throws HttpError on a network error, a timeout, another status,
    // or a body above MaxBytes.
    QByteArray Get(const QString& url, int timeoutMs);
};

} // namespace qb
