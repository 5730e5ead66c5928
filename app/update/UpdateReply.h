// One GET of the updater, made by the updater itself in the shape of a
// QNetworkReply. Qt's own HTTP client keeps whatever a server sends before
// its headers end, without limit; this one reads the status line and the
// header lines only up to maximumHeaderBytes and ends the transfer past them.
// It takes HTTP/1.0 and HTTP/1.1 answers framed as the standard says and
// nothing looser; a body that runs until the connection closes counts as
// whole over TLS only when the server said so (close_notify).
// It asks for the body as it is stored and never decompresses it, follows
// redirects (never from https to http) up to maximumRedirects, and ends a
// transfer that stays silent for the request's transfer timeout.
#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

class QSslSocket;

namespace brightnook {

class UpdateReply final : public QNetworkReply {
    Q_OBJECT

public:
    // The status line and header lines of one answer, line ends included.
    static constexpr qint64 maximumHeaderBytes = 32 * 1024;
    static constexpr int maximumRedirects = 5;
    // Interim answers (1xx) taken before the answer itself.
    static constexpr int maximumInterimAnswers = 8;

    // Starts the request at once (GET of its URL, http or https).
    explicit UpdateReply(const QNetworkRequest& request, QObject* parent = nullptr);
    ~UpdateReply() override;

    // Whether the transfer ended because the answer's headers did not end
    // within maximumHeaderBytes.
    bool headersTooLong() const { return headersTooLong_; }
    static bool headersTooLong(const QNetworkReply* reply);

    void abort() override;
    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    enum class Stage { head, length, untilClose, chunkSize, chunkData, chunkEnd, trailers, done };

    void connectTo(const QUrl& url);
    void sendRequest();
    void readable();
    void disconnected();
    // Takes the head once it ended; false when the transfer ended or a
    // redirect started.
    bool takeHead(const QByteArray& head);
    // Feeds body bytes through the framing; what the body holds goes to `out`.
    void feed(const QByteArray& bytes, QByteArray& out);
    // Takes a line of chunked framing from `bytes` at `at`; false until it ends.
    bool takeLine(const QByteArray& bytes, qsizetype& at, QByteArray& line);
    void fail(NetworkError code, const QString& text);
    void complete();
    void dropSocket();

    QNetworkRequest request_;
    QUrl url_;
    QPointer<QSslSocket> socket_;
    QTimer silence_;
    Stage stage_ = Stage::head;
    QByteArray head_;
    qsizetype scanned_ = 0; // head_ was searched for its end up to here
    QByteArray line_;
    QByteArray body_;
    qint64 remaining_ = 0;
    qint64 trailerBytes_ = 0;
    qint64 received_ = 0;
    qint64 total_ = -1;
    int redirects_ = 0;
    int interims_ = 0;
    // Whether the server ended TLS with its close_notify: only then has a
    // body that runs until the connection closes ended whole.
    bool closedByTls_ = false;
    bool ended_ = false;
    bool headersTooLong_ = false;
};

} // namespace brightnook
