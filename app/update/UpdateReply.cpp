/*
 * Performs one HTTP/1.x GET over a QSslSocket and presents it as a QNetworkReply. connectTo opens
 * the socket, encrypted for https, and sendRequest writes the request once it is connected.
 * readable gathers the head up to maximumHeaderBytes, takeHead parses the status and fields and
 * picks a body framing in stage_, and feed walks the body through that framing into body_, which
 * readData hands out. A redirect runs connectTo again on a fresh socket for the same reply.
 * complete and fail set ended_, which each entry point checks, and drop the socket.
 */
#include "app/update/UpdateReply.h"

#include <QNetworkAccessManager>
#include <QSslSocket>

#include <algorithm>
#include <cstring>
#include <optional>

namespace brightnook {
namespace {

// The longest line of chunked framing (a size with its extensions).
constexpr qsizetype maximumFramingLine = 4096;
// What the socket keeps unread at most; everything is taken as it comes.
constexpr qint64 socketBuffer = 256 * 1024;

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Where the head ends in `bytes` (the blank line), searched from `from`; the
// length of the end mark in `mark`. -1 while it has not ended.
qsizetype headEnd(const QByteArray& bytes, qsizetype from, qsizetype& mark) {
    // readable passes scanned_ - 2 so that an end mark split across two reads is still found, and
    // max clamps the first negative start. Example: for "A\r\n\r\n", the newline at index 2 is
    // followed by "\r\n", so the result is 2 with mark 3. The head is then "A\r", and takeHead
    // strips its CR.
    for (qsizetype i = std::max<qsizetype>(from, 0); i < bytes.size(); ++i) {
        if (bytes[i] != '\n') continue;
        if (i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            mark = 2;
            return i;
        }
        if (i + 2 < bytes.size() && bytes[i + 1] == '\r' && bytes[i + 2] == '\n') {
            mark = 3;
            return i;
        }
    }
    return -1;
}

// A decimal count of digits only; -1 for anything else.
qint64 decimal(const QByteArray& text) {
    // At most 18 digits keep the value below 10^18, so it cannot overflow qint64.
    if (text.isEmpty() || text.size() > 18) return -1;
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The size of a chunk from its line: hexadecimal digits alone (at most 15),
// then perhaps extensions after a ";" (with blanks before it). -1 for
// anything else: a sign, a "0x", a blank in front, no digit at all.
qint64 chunkSize(const QByteArray& line) {
    qsizetype at = 0;
    qint64 size = 0;
    for (; at < line.size(); ++at) {
        const char c = line[at];
        const int digit = c >= '0' && c <= '9' ? c - '0'
            : c >= 'a' && c <= 'f'             ? c - 'a' + 10
            : c >= 'A' && c <= 'F'             ? c - 'A' + 10
                                               : -1;
        if (digit < 0) break;
        // A 16th digit is refused before it is added, so size stays below 2^60. For example,
        // "1a;name=x" gives 26.
        if (at == 15) return -1;
        size = size * 16 + digit;
    }
    if (at == 0) return -1;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    return at == line.size() || line[at] == ';' ? size : -1;
}

// A field name: one token (RFC 9110), so no blank before its colon.
bool isFieldName(const QByteArray& name) {
    if (name.isEmpty()) return false;
    for (const char c : name) {
        const bool token = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
            std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
        // strchr finds the string's terminator when c is NUL, so NUL is excluded by its own test.
        if (!token || c == '\0') return false;
    }
    return true;
}

} // namespace

UpdateReply::UpdateReply(const QNetworkRequest& request, QObject* parent) : QNetworkReply(parent), request_(request) {
    // The request and URL are visible at once; takeHead sets the URL again after redirects.
    setRequest(request);
    setOperation(QNetworkAccessManager::GetOperation);
    setUrl(request.url());
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    // A single-shot timer, restarted on each arrival; if it fires, the transfer fails with
    // TimeoutError.
    silence_.setSingleShot(true);
    connect(&silence_, &QTimer::timeout, this,
            [this] { fail(QNetworkReply::TimeoutError, tr("The server stopped answering")); });
    // Started once the caller holds the reply and has connected to it.
    QMetaObject::invokeMethod(
        this, [this] { connectTo(request_.url()); }, Qt::QueuedConnection);
}

UpdateReply::~UpdateReply() { dropSocket(); }

bool UpdateReply::headersTooLong(const QNetworkReply* reply) {
    // A reply that is not an UpdateReply gives null here, and so false.
    const auto* own = qobject_cast<const UpdateReply*>(reply);
    return own && own->headersTooLong();
}

void UpdateReply::dropSocket() {
    if (!socket_) return;
    // Disconnecting first keeps abort's disconnected and error signals from reaching this reply.
    // Deletion is deferred because this can run inside one of the socket's own signals.
    socket_->disconnect(this);
    socket_->abort();
    socket_->deleteLater();
    socket_.clear();
}

void UpdateReply::connectTo(const QUrl& url) {
    if (ended_) return;
    dropSocket();
    url_ = url;
    // Per-connection state starts over, while redirects_ is kept, so the redirect limit counts the
    // whole chain.
    stage_ = Stage::head;
    head_.clear();
    scanned_ = 0;
    line_.clear();
    interims_ = 0;
    closedByTls_ = false;
    const QString scheme = url.scheme().toLower();
    // fail ends the reply before any socket exists.
    if ((scheme != QLatin1String("https") && scheme != QLatin1String("http")) || url.host().isEmpty())
        return fail(QNetworkReply::ProtocolUnknownError, tr("The address is not an http or https address"));
    auto* socket = new QSslSocket(this);
    socket_ = socket;
    socket->setReadBufferSize(socketBuffer);
    connect(socket, &QIODevice::readyRead, this, &UpdateReply::readable);
    connect(socket, &QAbstractSocket::disconnected, this, &UpdateReply::disconnected);
    connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError error) {
        // A socket already replaced or dropped cannot end the current transfer.
        if (socket != socket_) return;
        if (error == QAbstractSocket::RemoteHostClosedError) {
            // Qt tells the server's close_notify from a bare close of the
            // connection by these words alone.
            if (socket->mode() != QSslSocket::UnencryptedMode &&
                socket->errorString() == QSslSocket::tr("The TLS/SSL connection has been closed"))
                closedByTls_ = true;
            return disconnected();
        }
        // Refusal, unknown host and socket timeout keep their meaning; any other socket error
        // becomes UnknownNetworkError.
        const NetworkError code = error == QAbstractSocket::ConnectionRefusedError ? ConnectionRefusedError
            : error == QAbstractSocket::HostNotFoundError                          ? HostNotFoundError
            : error == QAbstractSocket::SocketTimeoutError                         ? TimeoutError
                                                                                   : UnknownNetworkError;
        fail(code, socket->errorString());
    });
    // Handshake errors are never ignored; the first error's text becomes the reply's error.
    connect(socket, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
        fail(QNetworkReply::SslHandshakeFailedError,
             errors.isEmpty() ? tr("The secure connection failed") : errors.first().errorString());
    });
    // The silence timer also covers connecting and the handshake.
    if (const int timeout = request_.transferTimeout(); timeout > 0) silence_.start(timeout);
    if (scheme == QLatin1String("https")) {
        socket->setSslConfiguration(request_.sslConfiguration());
        connect(socket, &QSslSocket::encrypted, this, &UpdateReply::sendRequest);
        // port(443) gives 443 when the URL names no port.
        socket->connectToHostEncrypted(url.host(), static_cast<quint16>(url.port(443)));
    } else {
        connect(socket, &QAbstractSocket::connected, this, &UpdateReply::sendRequest);
        socket->connectToHost(url.host(), static_cast<quint16>(url.port(80)));
    }
}

void UpdateReply::sendRequest() {
    if (!socket_ || ended_) return;
    QByteArray target = url_.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty()) target = "/";
    if (url_.hasQuery()) target += '?' + url_.query(QUrl::FullyEncoded).toLatin1();
    QByteArray text = "GET " + target +
        " HTTP/1.1\r\nHost: " + url_.adjusted(QUrl::RemoveUserInfo).authority(QUrl::FullyEncoded).toLatin1() + "\r\n";
    const QVariant agent = request_.header(QNetworkRequest::UserAgentHeader);
    if (agent.isValid()) text += "User-Agent: " + agent.toString().toLatin1() + "\r\n";
    // The body as it is stored: nothing is ever decompressed here.
    text += "Accept: */*\r\nAccept-Encoding: identity\r\nConnection: close\r\n\r\n";
    socket_->write(text);
    // Restarted so that the wait for the answer gets a full transfer timeout.
    if (const int timeout = request_.transferTimeout(); timeout > 0) silence_.start(timeout);
}

void UpdateReply::readable() {
    if (!socket_ || ended_) return;
    // A slot of metaDataChanged, downloadProgress or readyRead may delete the reply; after each
    // emission the method returns if it is gone.
    QPointer<UpdateReply> alive(this);
    QByteArray out;
    while (socket_ && !ended_) {
        // Each arrival restarts the timer, so the timeout bounds a pause, not the whole transfer.
        const bool arriving = socket_->bytesAvailable() > 0;
        if (arriving)
            if (const int timeout = request_.transferTimeout(); timeout > 0) silence_.start(timeout);
        // Once the head is taken, all the socket holds goes through the framing into out.
        if (stage_ != Stage::head) {
            if (!arriving) break;
            feed(socket_->readAll(), out);
            continue;
        }
        // Never more than the cap (and one byte to tell) is held.
        if (arriving) head_ += socket_->read(maximumHeaderBytes + 1 - head_.size());
        qsizetype mark = 0;
        // Only the bytes where a split end mark could start are searched again.
        const qsizetype end = headEnd(head_, scanned_ - 2, mark);
        scanned_ = head_.size();
        // A mark found but ending past the cap also fails, since head_ can hold one byte beyond
        // it. Example: end at 32766 with mark 3 reaches 32769, which is more than 32768.
        if (end < 0 || end + mark > maximumHeaderBytes) {
            if (head_.size() > maximumHeaderBytes) {
                headersTooLong_ = true;
                return fail(QNetworkReply::ProtocolFailure, tr("The answer's headers are too long"));
            }
            // With nothing more to read, the loop waits for the next readyRead.
            if (!arriving) break;
            continue;
        }
        // rest is the start of the body, or of the next answer after an interim one.
        const QByteArray rest = head_.mid(end + mark);
        const QByteArray head = head_.left(end);
        head_.clear();
        scanned_ = 0;
        // false from takeHead means the reply failed or a redirect is under way; alive and ended_
        // cover a slot that deleted or aborted the reply.
        if (!takeHead(head) || !alive || ended_) return;
        if (stage_ == Stage::head) {
            // An interim answer: the real one follows, perhaps already here.
            head_ = rest;
            continue;
        }
        feed(rest, out);
    }
    // A pass's body bytes join body_ at once, so each pass emits one downloadProgress and one
    // readyRead; total_ stays -1 without a Content-Length.
    if (!out.isEmpty()) {
        body_ += out;
        received_ += out.size();
        Q_EMIT downloadProgress(received_, total_);
        if (!alive || ended_) return;
        Q_EMIT readyRead();
        if (!alive || ended_) return;
    }
    // A framing that reached its end completes without waiting for the close.
    if (stage_ == Stage::done) complete();
}

bool UpdateReply::takeHead(const QByteArray& head) {
    // Splitting on newlines and dropping a trailing CR reads CRLF and LF heads alike.
    QList<QByteArray> lines = head.split('\n');
    for (QByteArray& line : lines)
        if (line.endsWith('\r')) line.chop(1);
    const QByteArray status = lines.value(0);
    // "HTTP/1.0 NNN reason" or "HTTP/1.1 NNN reason"
    if (status.size() < 12 || !(status.startsWith("HTTP/1.1 ") || status.startsWith("HTTP/1.0 ")) ||
        (status.size() > 12 && status[12] != ' ')) {
        fail(QNetworkReply::ProtocolFailure, tr("The server's answer is not HTTP"));
        return false;
    }
    // Characters 9 to 11 are the code; decimal refuses anything but digits, so "HTTP/1.1 2x0"
    // fails.
    const int code = static_cast<int>(decimal(status.mid(9, 3)));
    if (code < 100 || code > 599) {
        fail(QNetworkReply::ProtocolFailure, tr("The server's answer is not HTTP"));
        return false;
    }
    // A 1xx answer keeps stage_ at the head; the ninth fails.
    if (code < 200) {
        // Interim: the stage stays at the head, for a few of them.
        if (++interims_ > maximumInterimAnswers) {
            fail(QNetworkReply::ProtocolFailure, tr("The server's answer is not HTTP"));
            return false;
        }
        return true;
    }

    // Repeated names are matched regardless of case and joined with ", " in the order they arrive,
    // under the first spelling. For example, "Via: a" and "via: b" give "Via: a, b".
    QList<QPair<QByteArray, QByteArray>> fields;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        const QByteArray name = line.left(colon);
        // A line with no colon, one that starts with a colon, or one with a non-token character
        // before the colon fails.
        if (colon <= 0 || !isFieldName(name)) {
            fail(QNetworkReply::ProtocolFailure, tr("The server's answer is not HTTP"));
            return false;
        }
        const QByteArray value = line.mid(colon + 1).trimmed();
        bool joined = false;
        for (auto& field : fields) {
            if (field.first.compare(name, Qt::CaseInsensitive) == 0) {
                field.second += ", " + value;
                joined = true;
                break;
            }
        }
        if (!joined) fields.append({name, value});
    }
    const auto field = [&fields](const char* name) -> std::optional<QByteArray> {
        for (const auto& entry : fields)
            if (entry.first.compare(name, Qt::CaseInsensitive) == 0) return entry.second;
        return std::nullopt;
    };

    // When the hops are used up, or Location is missing, unusable or leads from https to another
    // scheme, the 3xx answer itself becomes the result.
    if (isRedirect(code) && redirects_ < maximumRedirects) {
        if (const auto location = field("Location")) {
            const QUrl target = url_.resolved(QUrl::fromEncoded(*location));
            const QString scheme = target.scheme().toLower();
            const bool lessSafe = url_.scheme().toLower() == QLatin1String("https") && scheme != QLatin1String("https");
            if (target.isValid() && !lessSafe &&
                (scheme == QLatin1String("https") || scheme == QLatin1String("http"))) {
                ++redirects_;
                // Queued: this socket's signals are still being delivered.
                QMetaObject::invokeMethod(
                    this, [this, target] { connectTo(target); }, Qt::QueuedConnection);
                // The socket goes now so that no more of its bytes are read; ended_ stays false,
                // so the queued connectTo proceeds.
                dropSocket();
                return false;
            }
        }
    }

    // Reports the final URL, after any redirects.
    setUrl(url_);
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, code);
    // The reason phrase starts at index 13 and is empty when there is none.
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, QString::fromLatin1(status.mid(13)));
    for (const auto& [name, value] : fields) setRawHeader(name, value);

    const auto encoding = field("Transfer-Encoding");
    const auto length = field("Content-Length");
    // 204 and 304 carry no body, and Transfer-Encoding wins over Content-Length. Chunked counts
    // only as the last coding; any other coding list reads until the close.
    if (code == 204 || code == 304) {
        stage_ = Stage::done;
    } else if (encoding) {
        const QList<QByteArray> codings = encoding->split(',');
        stage_ = codings.last().trimmed().toLower() == "chunked" ? Stage::chunkSize : Stage::untilClose;
    } else if (length) {
        // Joined duplicates such as "10, 10" fail here, since the comma is not a digit.
        remaining_ = decimal(*length);
        if (remaining_ < 0) {
            fail(QNetworkReply::ProtocolFailure, tr("The server's answer is not HTTP"));
            return false;
        }
        total_ = remaining_;
        stage_ = remaining_ == 0 ? Stage::done : Stage::length;
    } else {
        stage_ = Stage::untilClose;
    }
    QPointer<UpdateReply> alive(this);
    Q_EMIT metaDataChanged();
    // A slot of metaDataChanged may abort or delete the reply, so the result reports whether the
    // transfer goes on.
    return alive && !ended_;
}

bool UpdateReply::takeLine(const QByteArray& bytes, qsizetype& at, QByteArray& line) {
    const qsizetype end = bytes.indexOf('\n', at);
    const qsizetype stop = end < 0 ? bytes.size() : end;
    // A line that spans reads gathers in line_ across calls; at moves past the newline, or to the
    // end of bytes when there is none yet.
    line_ += bytes.mid(at, stop - at);
    at = end < 0 ? bytes.size() : end + 1;
    // The cap counts the line without its newline, so a line over 4096 bytes fails before its end
    // arrives.
    if (line_.size() > maximumFramingLine) {
        fail(QNetworkReply::ProtocolFailure, tr("The server's answer is not HTTP"));
        return false;
    }
    if (end < 0) return false;
    line = line_;
    line_.clear();
    if (line.endsWith('\r')) line.chop(1);
    return true;
}

void UpdateReply::feed(const QByteArray& bytes, QByteArray& out) {
    qsizetype at = 0;
    while (at < bytes.size() && !ended_) {
        switch (stage_) {
            case Stage::head:
            case Stage::done:
                return; // nothing after the answer counts
            case Stage::untilClose:
                out += bytes.mid(at);
                return;
            case Stage::length:
            case Stage::chunkData: {
                // The smaller of what the framing expects and what is at hand: with remaining_ 10
                // and 4 bytes, it takes 4 and leaves 6.
                const qsizetype take = static_cast<qsizetype>(std::min<qint64>(remaining_, bytes.size() - at));
                out += bytes.mid(at, take);
                at += take;
                remaining_ -= take;
                // The end of a chunk's data still needs the line end that follows it.
                if (remaining_ == 0) stage_ = stage_ == Stage::length ? Stage::done : Stage::chunkEnd;
                break;
            }
            case Stage::chunkSize: {
                QByteArray line;
                // false means either that the line is still incomplete and at reached the end, or
                // that ended_ is now set; both end the loop.
                if (!takeLine(bytes, at, line)) break;
                const qint64 size = chunkSize(line);
                if (size < 0) return fail(QNetworkReply::ProtocolFailure, tr("The server's answer is not HTTP"));
                remaining_ = size;
                // A chunk of size 0 is the last one, and trailer lines follow it.
                stage_ = size == 0 ? Stage::trailers : Stage::chunkData;
                break;
            }
            case Stage::chunkEnd: {
                QByteArray line;
                if (!takeLine(bytes, at, line)) break;
                // The line after a chunk's data must be empty.
                if (!line.isEmpty()) return fail(QNetworkReply::ProtocolFailure, tr("The server's answer is not HTTP"));
                stage_ = Stage::chunkSize;
                break;
            }
            case Stage::trailers: {
                QByteArray line;
                const qsizetype before = at;
                const bool whole = takeLine(bytes, at, line);
                // Trailer bytes, line ends included, count against the same cap as the head, over
                // all trailer lines.
                trailerBytes_ += at - before;
                if (trailerBytes_ > maximumHeaderBytes) {
                    headersTooLong_ = true;
                    return fail(QNetworkReply::ProtocolFailure, tr("The answer's headers are too long"));
                }
                // A blank line ends the trailers and the answer.
                if (whole && line.isEmpty()) stage_ = Stage::done;
                break;
            }
        }
    }
}

void UpdateReply::disconnected() {
    if (ended_) return;
    // What is still buffered counts first.
    QPointer<UpdateReply> alive(this);
    if (socket_ && socket_->bytesAvailable() > 0) readable();
    if (!alive || ended_) return;
    // A finished framing completes even when the close came first.
    if (stage_ == Stage::done) return complete();
    // Over TLS, a close without close_notify may be anyone's cut.
    if (stage_ == Stage::untilClose && (closedByTls_ || url_.scheme().toLower() != QLatin1String("https")))
        return complete();
    // Anything else fails: a head never ended, a length or chunks cut short, or an https body to
    // the close without close_notify.
    fail(QNetworkReply::RemoteHostClosedError, tr("The server closed the connection before the whole answer arrived"));
}

void UpdateReply::complete() {
    if (ended_) return;
    // Set first, so that later socket callbacks and reentrant calls return early.
    ended_ = true;
    silence_.stop();
    dropSocket();
    setFinished(true);
    Q_EMIT finished();
}

void UpdateReply::fail(NetworkError code, const QString& text) {
    if (ended_) return;
    ended_ = true;
    silence_.stop();
    dropSocket();
    setError(code, text);
    QPointer<UpdateReply> alive(this);
    // errorOccurred comes before finished, and a slot that deletes the reply stops finished.
    Q_EMIT errorOccurred(code);
    if (!alive) return;
    setFinished(true);
    Q_EMIT finished();
}

// Cancelling goes through fail, so a reply that has already ended ignores it.
void UpdateReply::abort() { fail(QNetworkReply::OperationCanceledError, tr("Operation canceled")); }

// Body bytes not yet read, plus whatever the base class counts.
qint64 UpdateReply::bytesAvailable() const { return body_.size() + QNetworkReply::bytesAvailable(); }

qint64 UpdateReply::readData(char* data, qint64 maxSize) {
    // Takes from the front of body_ and removes what it took; 0 when body_ is empty, even after
    // the end.
    const qint64 count = std::min<qint64>(maxSize, body_.size());
    if (count == 0) return 0;
    std::memcpy(data, body_.constData(), static_cast<std::size_t>(count));
    body_.remove(0, static_cast<qsizetype>(count));
    return count;
}

} // namespace brightnook
