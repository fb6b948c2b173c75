/*
 * Checks HttpClient against WebPeer, a small server inside the test process that answers with
 * canned bytes. Server and client share one thread, so the server's handlers run only while Get
 * processes events. A test builds the raw reply with answer, hands it to a peer, calls Get on the
 * peer's URL with a limit in milliseconds, and then looks at the body or the HttpError and at what
 * the peer recorded.
 */
#include "platform/http.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>

#include <chrono>
#include <memory>

using namespace qb;
using namespace std::chrono_literals;

namespace {

// A web server on an ephemeral loopback port that answers every request with one canned reply
// (or, with an empty reply, reads the request and never answers).
class WebPeer {
  public:
    explicit WebPeer(QByteArray reply, bool closeWithoutAnswer = false)
        : reply_(std::move(reply)), close_(closeWithoutAnswer) {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket* s = server.nextPendingConnection()) {
                ++connections;
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    request += s->readAll();
                    // A request may arrive in pieces; nothing is answered before the blank line
                    // that ends its headers.
                    if (!request.contains("\r\n\r\n")) return;
                    if (close_)
                        s->disconnectFromHost();
                    else if (!reply_.isEmpty()) {
                        s->write(reply_);
                        // Qt closes the socket only after the pending bytes have been written, so
                        // the reply is not cut short.
                        s->disconnectFromHost();
                    }
                });
            }
        });
    }
    QString url(const QString& path = "/Ricevitori/DreamBox/Software/Quillbarrow/QBversion") const {
        return QString("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path);
    }
    QTcpServer server;
    QByteArray request;
    int connections = 0;

  private:
    QByteArray reply_;
    bool close_;
};

// extra must hold whole header lines, each with its own CR LF, because the blank line before the
// body follows directly.
QByteArray answer(const char* status, const QByteArray& body, const QByteArray& extra = {}) {
    return QByteArray("HTTP/1.1 ") + status + "\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\n" + extra + "\r\n" + body;
}

} // namespace

TEST(HttpClient, ReturnsTheWholeBodyOfASuccessAndSendsTheHeaders) {
    struct Case {
        QByteArray body;
    };
    // A trailing line break is kept, an empty body is still a success, and 100000 bytes must be
    // put together in full.
    const Case cases[] = {{"v2.1"}, {"v2.0\r\n"}, {""}, {QByteArray(100000, 'x')}};
    for (const Case& c : cases) {
        WebPeer peer(answer("200 OK", c.body));
        HttpClient http;
        EXPECT_EQ(http.Get(peer.url(), 3000), c.body);
        EXPECT_TRUE(
            peer.request.startsWith("GET /Ricevitori/DreamBox/Software/Quillbarrow/QBversion HTTP/1.1\r\n"))
            << peer.request.constData();
        EXPECT_TRUE(peer.request.contains("\r\nAccept: text/html, */*\r\n")) << peer.request.constData();
        EXPECT_TRUE(peer.request.contains("\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"));
    }
}

TEST(HttpClient, FailuresThrow) {
    WebPeer target(answer("200 OK", "v9.9"));
    struct Case {
        const char* what;
        QByteArray reply;
        bool close;
    };
    // The 404 and 500 replies carry a plausible version as their body, which must not reach the
    // caller as a result.
    const Case cases[] = {
        {"not found", answer("404 Not Found", "v2.1"), false},
        {"server error", answer("500 Internal Server Error", "v2.1"), false},
        {"redirect", answer("302 Found", "", "Location: " + target.url().toUtf8() + "\r\n"), false},
        {"hang-up", {}, true},
        {"not an answer", "garbage\r\n\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WebPeer peer(c.reply, c.close);
        HttpClient http;
        EXPECT_THROW(http.Get(peer.url(), 3000), HttpError);
        EXPECT_GE(peer.connections, 1); // Qt may retry a request that got no answer
    }
    EXPECT_EQ(target.connections, 0); // a redirect is not followed
}

TEST(HttpClient, ASilentServerEndsAtTheLimit) {
    WebPeer peer({}); // reads the request, never answers
    HttpClient http;
    const auto t0 = std::chrono::steady_clock::now();
    try {
        http.Get(peer.url(), 300);
        ADD_FAILURE() << "no error";
    } catch (const HttpError& e) {
        EXPECT_TRUE(QByteArray(e.what()).contains("No answer")) << e.what();
    }
    const auto took = std::chrono::steady_clock::now() - t0;
    // The lower bound shows that the 300 ms limit was really waited for, with 50 ms of slack for
    // the timer.
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 2s);
}

TEST(HttpClient, NoServerAndBadAddressesThrow) {
    // The server gives up its port at the end of the block, so the address is valid but nothing
    // listens there.
    quint16 port;
    {
        QTcpServer s;
        s.listen(QHostAddress::LocalHost, 0);
        port = s.serverPort();
    }
    HttpClient http;
    EXPECT_THROW(http.Get(QString("http://127.0.0.1:%1/QBversion").arg(port), 3000), HttpError);
    EXPECT_THROW(http.Get("not a url", 3000), HttpError);
    // A well-formed URL with another scheme is refused as well.
    EXPECT_THROW(http.Get("ftp://127.0.0.1/x", 3000), HttpError);
}

TEST(HttpClient, AnOversizedBodyIsRefused) {
    // The body is five times the limit set below, and the call must throw rather than return the
    // first 1000 bytes.
    WebPeer peer(answer("200 OK", QByteArray(5000, 'x')));
    HttpClient http;
    http.MaxBytes = 1000;
    try {
        http.Get(peer.url(), 3000);
        ADD_FAILURE() << "no error";
    } catch (const HttpError& e) {
        EXPECT_TRUE(QByteArray(e.what()).contains("too large")) << e.what();
    }
}
