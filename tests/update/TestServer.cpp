#include "TestServer.h"

#include "core/platform/Process.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <sys/socket.h>

namespace brightnook::test {

namespace {

// An unopenable file yields an empty array, which the QSslCertificate and QSslKey constructors
// below turn into null objects, so a missing output file ends up as "certificates unreadable".
QByteArray readAll(const std::string& path) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TestCertificates makeTestCertificates(const std::string& folder) {
    TestCertificates made;
    const std::string openssl = findTool("openssl");
    if (openssl.empty()) {
        made.failure = "openssl is missing";
        return made;
    }
    writeFile(folder + "/server.ext",
              "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
              "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n");
    const std::vector<std::vector<std::string>> steps = {
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
         "/CN=Brightnook Test Authority", "-keyout", folder + "/ca.key", "-out", folder + "/ca.pem"},
        {"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=127.0.0.1",
         "-keyout", folder + "/server.key", "-out", folder + "/server.csr"},
        {"x509", "-req", "-in", folder + "/server.csr", "-CA", folder + "/ca.pem", "-CAkey", folder + "/ca.key",
         "-CAcreateserial", "-days", "2", "-extfile", folder + "/server.ext", "-out", folder + "/server.pem"},
    };
    for (const auto& step : steps) {
        const auto result = platform::runProcess(openssl, step);
        if (result.exitCode != 0) {
            made.failure = "openssl " + step[0] + " failed: " + result.errorOutput;
            return made;
        }
    }
    made.authority = QSslCertificate(readAll(folder + "/ca.pem"));
    made.server = QSslCertificate(readAll(folder + "/server.pem"));
    made.key = QSslKey(readAll(folder + "/server.key"), QSsl::Ec);
    // failure stays empty only when all three parse; the fixture skips every test when it is not
    // empty.
    if (made.authority.isNull() || made.server.isNull() || made.key.isNull()) made.failure = "certificates unreadable";
    return made;
}

TestServer::TestServer(const TestCertificates& certificates) {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificates.server);
    configuration.setPrivateKey(certificates.key);
    // Clients are not asked for a certificate; only the server side of TLS is checked.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    server_.setSslConfiguration(configuration);
    // The server's own deadline for a client's handshake (5 s unless set)
    // cuts the connection on a loaded machine; the client's timeouts are
    // what the tests look at.
    server_.setHandshakeTimeout(120'000);
    // One signal can stand for several queued connections, so the loop drains them all.
    connect(&server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) serve(socket);
    });
    // Port 0 lets the system choose a free port, which port() and base() read back. The result of
    // listen is not checked here.
    server_.listen(QHostAddress::LocalHost, 0);
}

QString TestServer::base() const { return QStringLiteral("https://127.0.0.1:%1/tools/brightnook").arg(port()); }

// Compares whole paths as the request line gave them, so a path with a query string counts apart
// from the bare path.
int TestServer::requestsFor(const QByteArray& path) const {
    int count = 0;
    for (const Request& request : requests_) count += request.path == path ? 1 : 0;
    return count;
}

void TestServer::serve(QTcpSocket* socket) {
    // The socket is its own owner: it is deleted after it disconnects, and its timers and
    // properties go with it.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
        // The head builds up in the "head" property across readyRead calls; bytes past the blank
        // line are kept but never looked at.
        QByteArray head = socket->property("head").toByteArray() + socket->readAll();
        socket->setProperty("head", head);
        const qsizetype end = head.indexOf("\r\n\r\n");
        // "answered" makes later data on the same connection add to the head without a second
        // answer, which matters for stalled and timed answers that keep the socket open.
        if (end < 0 || socket->property("answered").toBool()) return;
        socket->setProperty("answered", true);

        Request request;
        // The split is on '\n' alone, so each line keeps its '\r'; the trims below remove it.
        const QList<QByteArray> lines = head.left(end).split('\n');
        // For "GET /tools/brightnook/latest.json HTTP/1.1" the second space-separated token is the
        // path; a malformed first line gives an empty path, which falls to the 404 default.
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.path = first.value(1);
        for (const QByteArray& line : lines)
            if (line.toLower().startsWith("user-agent:")) request.userAgent = line.mid(11).trimmed();
        // The request is recorded before the route is looked up, so requests that are stalled, cut
        // or sent a raw answer are counted too.
        requests_.append(request);

        const Route route = routes_.value(request.path, Route{Route::Kind::answer, 404, "not here"});
        if (route.kind == Route::Kind::stall) return;
        if (route.kind == Route::Kind::rawCut) {
            // Once every byte is out, the connection ends below TLS.
            auto* secure = qobject_cast<QSslSocket*>(socket);
            // Once both the plain and the encrypted write buffers are empty, shutdown on the raw
            // descriptor sends the TCP end without a TLS close_notify.
            connect(secure, &QSslSocket::encryptedBytesWritten, socket, [secure] {
                if (secure->bytesToWrite() == 0 && secure->encryptedBytesToWrite() == 0)
                    ::shutdown(static_cast<int>(secure->socketDescriptor()), SHUT_WR);
            });
            socket->write(route.body);
            return;
        }
        if (route.kind == Route::Kind::raw) {
            socket->write(route.body);
            // In contrast to rawCut, disconnectFromHost goes through TLS, so the client receives
            // close_notify after the body.
            socket->disconnectFromHost();
            return;
        }
        // Interim text goes in front of the status line in the same write. A redirect always sends
        // status 302, whatever status the route holds.
        QByteArray answer = interim_.value(request.path) + "HTTP/1.1 " +
            QByteArray::number(route.kind == Route::Kind::redirect ? 302 : route.status) +
            " Test\r\nConnection: close\r\n";
        if (route.kind == Route::Kind::endless) {
            // Header text without end, 4 KiB every 2 ms: slow enough that it
            // never waits in the connection's buffers, so what was sent is
            // what the client took.
            endlessSent_ = 0;
            endlessCut_ = false;
            // The body is repeated to make a piece of about 4 KiB. A 212-byte filler line gives
            // 4096/212 = 19 copies, 4028 bytes. A 4096-byte body gives 1 copy, and qMax keeps one
            // copy of a body longer than that.
            const QByteArray piece = route.body.repeated(qMax<qsizetype>(1, 4096 / route.body.size()));
            auto* timer = new QTimer(socket);
            connect(timer, &QTimer::timeout, socket, [this, socket, timer, piece] {
                // When the server reaches endlessLimit (64 MiB) first, it marks the socket "ended"
                // so the disconnect handler does not count the connection as cut by the client.
                if (endlessSent_ >= endlessLimit) {
                    timer->stop();
                    socket->setProperty("ended", true);
                    socket->disconnectFromHost();
                    return;
                }
                socket->write(piece);
                endlessSent_ += piece.size();
            });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket, timer] {
                timer->stop();
                if (!socket->property("ended").toBool()) endlessCut_ = true;
            });
            // Only the text up to the first CRLF is sent, so everything after it reads as header
            // text that never ends.
            socket->write(answer.left(answer.indexOf("\r\n") + 2));
            timer->start(2);
            return;
        }
        if (route.kind == Route::Kind::trickle) {
            // The header announces the whole body. After that the timer sends one byte every 100
            // ms, using a counter the lambda owns, until the body is out.
            socket->write(answer + "Content-Length: " + QByteArray::number(route.body.size()) + "\r\n\r\n");
            auto* timer = new QTimer(socket);
            connect(timer, &QTimer::timeout, socket, [socket, timer, body = route.body, sent = qsizetype(0)]() mutable {
                if (sent < body.size())
                    socket->write(body.mid(sent++, 1));
                else
                    timer->stop();
            });
            timer->start(100);
            return;
        }
        if (route.kind == Route::Kind::chunked) {
            answer += headers_.value(request.path) + "Transfer-Encoding: chunked\r\n\r\n";
            // Bodies go out in 1000-byte chunks with hex sizes. A 2500-byte body gives chunks of
            // size "3e8", "3e8" and "1f4", each with the ";part=x" extension, then a zero chunk, a
            // trailer field and the final blank line.
            for (qsizetype at = 0; at < route.body.size(); at += 1000) {
                const QByteArray chunk = route.body.mid(at, 1000);
                answer += QByteArray::number(chunk.size(), 16) + ";part=x\r\n" + chunk + "\r\n";
            }
            answer += "0\r\nX-Trailer: done\r\n\r\n";
        } else if (route.kind == Route::Kind::redirect) {
            answer += "Location: " + route.body + "\r\nContent-Length: 0\r\n\r\n";
        } else {
            // For truncate, the announced length is 1000 more than what is sent, so the client
            // sees the connection close before the body is complete.
            const qint64 announced = route.body.size() + (route.kind == Route::Kind::truncate ? 1000 : 0);
            answer += headers_.value(request.path) + "Content-Length: " + QByteArray::number(announced) + "\r\n\r\n" +
                route.body;
        }
        socket->write(answer);
        socket->disconnectFromHost(); // after what was written has gone out
    });
}

// Plain TCP with no TLS and no reading: each connection is counted and closed at once.
PlainListener::PlainListener() {
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            ++connections_;
            socket->close();
            socket->deleteLater();
        }
    });
    server_.listen(QHostAddress::LocalHost, 0);
}

} // namespace brightnook::test
