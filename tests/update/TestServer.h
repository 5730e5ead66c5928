// A small HTTPS server on 127.0.0.1 inside the test process, with a
// certificate for IP:127.0.0.1 from a certificate authority that the test
// makes with openssl. It answers GET requests from a table of routes.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QString>
#include <QTcpServer>

#include <memory>
#include <string>

namespace brightnook::test {

// The test certificate authority and a server certificate signed by it.
struct TestCertificates {
    QSslCertificate authority;
    QSslCertificate server;
    QSslKey key;
    std::string failure; // why they could not be made; empty on success
};
TestCertificates makeTestCertificates(const std::string& folder);

struct Route {
    enum class Kind {
        answer,   // the status and body as they are
        stall,    // reads the request and never answers
        truncate, // announces the body's length plus 1000, sends the body, hangs up
        redirect, // 302 to `body` (a full address)
        trickle,  // announces the body, then sends one byte of it every 100 ms
        chunked,  // the body in chunks of chunked transfer coding, with an extension and a trailer
        endless,  // the status line, then `body` over and over as header text, 4 KiB every 2 ms,
                  // up to endlessLimit bytes, then hangs up
        raw,      // `body` is the whole answer as sent, head included; then TLS ends with close_notify
        rawCut,   // the same, then the connection closes under TLS without close_notify
    };
    Kind kind = Kind::answer;
    int status = 200;
    QByteArray body;
};

struct Request {
    QByteArray path;
    QByteArray userAgent;
};

class TestServer final : public QObject {
    Q_OBJECT

public:
    explicit TestServer(const TestCertificates& certificates);

    quint16 port() const { return server_.serverPort(); }
    // https://127.0.0.1:<port>/tools/brightnook
    QString base() const;
    // Routes are keyed by the full request path.
    void route(const QByteArray& path, Route route) { routes_[path] = std::move(route); }
    // Further header lines of the answers to `path`, each ending in "\r\n".
    void addHeaders(const QByteArray& path, QByteArray lines) { headers_[path] = std::move(lines); }
    // Interim answers (1xx) sent before the answer to `path`.
    void addInterim(const QByteArray& path, QByteArray text) { interim_[path] = std::move(text); }
    const QList<Request>& requests() const { return requests_; }
    int requestsFor(const QByteArray& path) const;
    // What an endless answer sent before it ended, and whether the client
    // hung up first.
    static constexpr qint64 endlessLimit = 64 << 20;
    qint64 endlessSent() const { return endlessSent_; }
    bool endlessCut() const { return endlessCut_; }

private:
    void serve(QTcpSocket* socket);

    QSslServer server_;
    QMap<QByteArray, Route> routes_;
    QMap<QByteArray, QByteArray> headers_;
    QMap<QByteArray, QByteArray> interim_;
    QList<Request> requests_;
    qint64 endlessSent_ = 0;
    bool endlessCut_ = false;
};

// A plain HTTP listener on 127.0.0.1 that only counts the connections made
// to it (the target of an https-to-http redirect).
class PlainListener final : public QObject {
    Q_OBJECT

public:
    PlainListener();
    quint16 port() const { return server_.serverPort(); }
    int connections() const { return connections_; }

private:
    QTcpServer server_;
    int connections_ = 0;
};

} // namespace brightnook::test
