#include "app/update/Updater.h"

#include "app/toolkit/model/Assign.h"
#include "app/toolkit/model/Background.h"
#include "app/toolkit/widgets/Alerts.h"
#include "app/update/TerminationSignal.h"
#include "app/update/UpdateReply.h"
#include "core/foundation/SystemPaths.h"
#include "core/platform/MainBundle.h"
#include "core/platform/SystemInfo.h"
#include "core/platform/TreeRemoval.h"
#include "core/update/Base64.h"
#include "core/update/InstallSwap.h"
#include "core/update/ReleaseStaging.h"
#include "core/update/UpdateSignature.h"
#include "core/update/VersionNumber.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLockFile>
#include <QMessageBox>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTimer>
#include <QWidget>

#include <cerrno>
#include <cstring>
#include <limits>

#include <unistd.h>

namespace brightnook {
namespace {

constexpr const char* builtInServer = "https://updates.oakhollow.com/tools/brightnook";

// Waits until the process with the first parameter's id has ended, then
// starts the executable named by the second. A process that ended but that
// its parent has not reaped yet (state Z, after the last ") " of its stat
// line) still answers kill -0, so it counts as ended too. Both values arrive
// as parameters; nothing is pasted into the script's text.
constexpr const char* relaunchScript =
    "while kill -0 \"$1\" 2>/dev/null; do\n"
    "  read -r stat 2>/dev/null < \"/proc/$1/stat\" || break\n"
    "  stat=${stat##*) }; [ \"${stat%% *}\" = Z ] && break\n"
    "  sleep 0.2\n"
    "done\n"
    "exec \"$2\"";

std::string infoValue(const platform::MainBundleInfo& bundle, const std::string& key) {
    const auto found = bundle.info.find(key);
    return found == bundle.info.end() ? std::string() : found->second;
}

QString fromPath(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

QString shown(const std::string& text) { return Updater::shownText(text); }

// A version as releases write it: dotted parts of letters and digits that
// start with a digit, and an optional "-" or "+" suffix of the same
// characters, e.g. "2.0", "15.0b3", "1.2.0-rc.1".
bool isVersionText(const std::string& text) {
    static const QRegularExpression grammar(
        QStringLiteral("^[0-9][0-9A-Za-z]*(\\.[0-9A-Za-z]+)*([-+][0-9A-Za-z]+(\\.[0-9A-Za-z]+)*)?$"));
    return text.size() <= static_cast<std::size_t>(Updater::maximumShownLength) &&
        grammar.match(QString::fromStdString(text)).hasMatch();
}

} // namespace

UpdaterSetup UpdaterSetup::live() {
    UpdaterSetup setup;
    setup.executable = platform::runningExecutable();
    setup.supportDirectory = SystemPaths::live().cacheDirectory();
    setup.quitsOnTermination = true;
    // SSL_CERT_FILE names certificate authorities to trust, as it does for
    // OpenSSL's own tools; Qt itself reads only the system's folders. This is
    // how a private or test update server is trusted.
    if (const QString file = qEnvironmentVariable("SSL_CERT_FILE"); !file.isEmpty())
        setup.extraCertificates = QSslCertificate::fromPath(file, QSsl::Pem);
    return setup;
}

Updater::Updater(QObject* parent) : Updater(UpdaterSetup::live(), parent) {}

Updater::Updater(UpdaterSetup setup, QObject* parent) : QObject(parent), setup_(std::move(setup)) {
    if (!setup_.now) setup_.now = [] { return QDateTime::currentDateTimeUtc(); };
    if (!setup_.after)
        setup_.after = [this](std::chrono::seconds delay, std::function<void()> work) {
            QTimer::singleShot(std::chrono::milliseconds(delay), this, std::move(work));
        };
    if (!setup_.every)
        setup_.every = [this](std::chrono::seconds interval, std::function<void()> work) {
            auto* timer = new QTimer(this);
            timer->setInterval(std::chrono::milliseconds(interval));
            connect(timer, &QTimer::timeout, this, std::move(work));
            timer->start();
        };
    if (!setup_.canWrite)
        setup_.canWrite = [](const std::string& folder) { return ::access(folder.c_str(), W_OK) == 0; };
    if (!setup_.processID) setup_.processID = [] { return QCoreApplication::applicationPid(); };
    if (!setup_.quit) setup_.quit = [] { QCoreApplication::quit(); };

    // One trust setting for every request, the peer always verified.
    // Adding authorities turns off Qt's loading of the system's on demand, so
    // the system's are listed too.
    tls_ = QSslConfiguration::defaultConfiguration();
    if (!setup_.extraCertificates.isEmpty())
        tls_.setCaCertificates(QSslConfiguration::systemCaCertificates() + setup_.extraCertificates);
    pool_.setMaxThreadCount(1);
}

Updater::~Updater() {
    // A staging still running stops at its next block.
    cancel_->store(true);
    pool_.waitForDone();
}

platform::MainBundleInfo Updater::bundle() const { return setup_.bundle ? *setup_.bundle : platform::mainBundle(); }

std::string Updater::updateFolder() const { return appendingPath(setup_.supportDirectory, "Update"); }

QString Updater::version() const {
    const std::string text = infoValue(bundle(), "CFBundleShortVersionString");
    return text.empty() ? QStringLiteral("?") : QString::fromStdString(text);
}

std::int64_t Updater::build() const {
    // An optional sign, then decimal digits only.
    const std::string text = infoValue(bundle(), "CFBundleVersion");
    std::size_t index = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (index == text.size()) return 0;
    std::int64_t value = 0;
    for (; index < text.size(); ++index) {
        const char c = text[index];
        if (c < '0' || c > '9') return 0;
        if (value > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return 0;
        value = value * 10 + (c - '0');
    }
    return text[0] == '-' ? -value : value;
}

std::optional<std::string> Updater::publicKey() const {
    auto key = decodeBase64(infoValue(bundle(), "BrightnookUpdateKey"));
    if (!key || key->size() != 32) return std::nullopt;
    return key;
}

QUrl Updater::server() const {
    if (setup_.server) return QUrl(*setup_.server);
    const QString value = qEnvironmentVariable("BRIGHTNOOK_SERVER");
    if (!value.isEmpty()) {
        const QUrl url(value, QUrl::StrictMode);
        if (url.isValid()) return url;
    }
    return QUrl(QString::fromLatin1(builtInServer));
}

void Updater::start() {
    if (started_ || cannotUpdate()) return;
    started_ = true;
    // Whatever an earlier run left half done goes, unless another running
    // copy is staging into it or installing right now. A release staged by a
    // run that ended without installing it (killed, or the session ended)
    // still installs at the next quit.
    if (holdStagingLock()) {
        (void)removeInstallLeftovers(bundle().path);
        const auto key = publicKey();
        if (auto release = key ? findStagedRelease(updateFolder(), *key, build()) : std::nullopt) {
            const std::string keep = deletingLastComponent(release->app);
            for (const auto& name :
                 QDir(fromPath(updateFolder()))
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
                if (const std::string path = appendingPath(updateFolder(), QFile::encodeName(name).toStdString());
                    path != keep)
                    (void)platform::removeTree(path);
            staged_ = release->app;
            setPhase({Phase::Kind::ready, release->manifest, {}});
        } else {
            (void)platform::removeTree(updateFolder());
            lock_.reset();
        }
    }
    if (setup_.quitsOnTermination) {
        termination_ = std::make_unique<TerminationSignal>();
        connect(termination_.get(), &TerminationSignal::received, this, [this] {
            // Like Quit: a staged release installs, then the app ends (a
            // window that refuses to close cannot keep the update out).
            (void)replaceApp();
            setup_.quit();
        });
    }
    setup_.after(std::chrono::seconds(10), [this] { check(); });
    setup_.every(std::chrono::seconds(600), [this] { tick(); });
    QDBusConnection::systemBus().connect(QStringLiteral("org.freedesktop.login1"),
                                         QStringLiteral("/org/freedesktop/login1"),
                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                         QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
}

void Updater::prepareForSleep(bool sleeping) {
    if (!sleeping) tick();
}

void Updater::tick() {
    const qint64 wait = phase_.kind == Phase::Kind::failed ? 1800 : 21600;
    const qint64 since = lastCheck_ ? lastCheck_->secsTo(setup_.now()) : std::numeric_limits<qint64>::max();
    if (since >= wait) check();
}

void Updater::check() {
    if (checking_) return;
    if (cannotUpdate()) return;
    if (phase_.kind == Phase::Kind::ready || phase_.kind == Phase::Kind::installing) return;
    checking_ = true;
    setPhase({Phase::Kind::checking, std::nullopt, {}});

    QNetworkReply* reply = get(QStringLiteral("latest.json"), setup_.manifestTimeout, true);
    setDeadline(reply, setup_.manifestTimeout);
    connect(reply, &QNetworkReply::readyRead, this, [reply] {
        if (reply->bytesAvailable() > maximumManifestBytes) {
            reply->setProperty("tooLarge", true);
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        manifestArrived(reply);
    });
}

QNetworkReply* Updater::get(const QString& name, std::chrono::milliseconds timeout, bool identify) {
    QUrl url = server();
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    url.setPath(path + name);
    QNetworkRequest request(url);
    request.setSslConfiguration(tls_);
    request.setTransferTimeout(static_cast<int>(timeout.count()));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    if (identify)
        request.setHeader(QNetworkRequest::UserAgentHeader,
                          QStringLiteral("Brightnook/%1 (Linux; build %2)").arg(version()).arg(build()));
    // Made by the updater itself: Qt's client keeps endless header text.
    return new UpdateReply(request, this);
}

void Updater::setDeadline(QNetworkReply* reply, std::chrono::milliseconds deadline) {
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, reply, [reply] {
        reply->setProperty("pastDeadline", true);
        reply->abort();
    });
    timer->start(deadline);
}

bool Updater::notResponding(QNetworkReply* reply) {
    // Ours or the transfer timeout's cancel: the server stopped or crawled.
    return reply->property("pastDeadline").toBool() || reply->error() == QNetworkReply::OperationCanceledError ||
        reply->error() == QNetworkReply::TimeoutError;
}

void Updater::manifestArrived(QNetworkReply* reply) {
    // An answer that came but is not valid HTTP is the server's fault, not silence.
    if (reply->property("tooLarge").toBool() || UpdateReply::headersTooLong(reply) ||
        reply->error() == QNetworkReply::ProtocolFailure)
        return finishCheck(tr("The update server sent an invalid response"));
    if (notResponding(reply)) return finishCheck(tr("The update server is not responding"));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        if (reply->error() != QNetworkReply::NoError)
            return finishCheck(tr("The update server is not responding: %1").arg(reply->errorString()));
        return finishCheck(tr("The update server returned an error"));
    }
    const int code = status.toInt();
    if (code == 404) {
        setPhase({Phase::Kind::upToDate, std::nullopt, {}});
        return finishCheck(std::nullopt);
    }
    if (code != 200) return finishCheck(tr("The update server returned an error"));
    if (reply->error() != QNetworkReply::NoError)
        return finishCheck(tr("The update server is not responding: %1").arg(reply->errorString()));
    const QByteArray body = reply->readAll();
    const auto manifest = decodeManifest(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
    if (!manifest) return finishCheck(tr("The update server sent an invalid response"));
    consider(*manifest);
}

void Updater::consider(const UpdateManifest& manifest) {
    // An older or equal build is never installed, whatever its version says.
    if (manifest.build <= build()) {
        setPhase({Phase::Kind::upToDate, std::nullopt, {}});
        return finishCheck(std::nullopt);
    }
    const auto key = publicKey();
    if (!key || !UpdateSignature::verify(manifest, *key)) {
        // Unsigned text is named only when it is a plain version.
        if (!isVersionText(manifest.version))
            return finishCheck(tr("The update on the server is not signed with the Brightnook key: not installing it"));
        return finishCheck(tr("Version %1 on the server is not signed with the Brightnook key: not installing it")
                               .arg(shown(manifest.version)));
    }
    const auto system = VersionNumber::systemVersion(platform::requiredSystemVersion());
    if (!VersionNumber::systemSatisfies(manifest.minimumSystem, system))
        return finishCheck(tr("Version %1 requires %2 %3")
                               .arg(shown(manifest.version), QString::fromStdString(platform::requiredSystemName()),
                                    shown(manifest.minimumSystem)));
    setPhase({Phase::Kind::downloading, manifest, {}});
    download(manifest);
}

bool Updater::holdStagingLock() {
    if (lock_) return true;
    if (!QDir().mkpath(fromPath(setup_.supportDirectory))) return false;
    auto lock = std::make_unique<QLockFile>(fromPath(appendingPath(setup_.supportDirectory, "Update.lock")));
    // Held for as long as a staged release waits; only a dead owner frees it.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) return false;
    lock_ = std::move(lock);
    return true;
}

void Updater::download(const UpdateManifest& manifest) {
    // Two running copies never share a half-unpacked staging folder.
    if (!holdStagingLock()) return finishCheck(tr("Another copy of Brightnook is preparing an update"));
    const QString folder = fromPath(updateFolder());
    if (!QDir().mkpath(folder)) return finishCheck(tr("Cannot write to %1: update by hand").arg(folder));
    download_ = std::make_unique<QTemporaryFile>(folder + QStringLiteral("/download-XXXXXX"));
    if (!download_->open()) return finishCheck(download_->errorString());

    QNetworkReply* reply = get(QStringLiteral("Brightnook-%1.zip").arg(manifest.build), setup_.archiveTimeout, false);
    setDeadline(
        reply,
        setup_.archiveTimeout +
            std::chrono::seconds(manifest.size / std::max<std::int64_t>(setup_.slowestArchiveBytesPerSecond, 1)));
    // A body announced longer than the signed size is refused at once.
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, size = manifest.size] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > size) {
            reply->setProperty("tooLarge", true);
            reply->abort();
        }
    });
    // Written as it arrives, and stopped as soon as it exceeds the signed size.
    const auto take = [this, reply, size = manifest.size] {
        const QByteArray chunk = reply->readAll();
        if (download_->size() + chunk.size() > size) {
            reply->setProperty("tooLarge", true);
            reply->abort();
        } else if (download_->write(chunk) != chunk.size()) {
            reply->setProperty("writeFailure", download_->errorString());
            reply->abort();
        }
    };
    connect(reply, &QNetworkReply::readyRead, this, take);
    connect(reply, &QNetworkReply::finished, this, [this, reply, manifest, take] {
        reply->deleteLater();
        // What arrived counts whatever ended the transfer: bytes past the
        // signed size mean a mismatch even when a timeout came first.
        if (!reply->property("tooLarge").toBool() && reply->bytesAvailable() > 0 &&
            download_->size() + reply->bytesAvailable() > manifest.size)
            reply->setProperty("tooLarge", true);
        else if (reply->error() == QNetworkReply::NoError && reply->bytesAvailable() > 0)
            take();
        archiveArrived(reply, manifest);
    });
}

void Updater::archiveArrived(QNetworkReply* reply, const UpdateManifest& manifest) {
    if (reply->property("tooLarge").toBool())
        return finishCheck(tr("The downloaded update does not match the signed one: discarding it"));
    if (const QVariant failure = reply->property("writeFailure"); failure.isValid())
        return finishCheck(failure.toString());
    if (UpdateReply::headersTooLong(reply) || reply->error() == QNetworkReply::ProtocolFailure)
        return finishCheck(tr("The server did not provide the update"));
    if (notResponding(reply)) return finishCheck(tr("The update server is not responding"));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() && reply->error() != QNetworkReply::NoError)
        return finishCheck(tr("Could not download the update: %1").arg(reply->errorString()));
    if (!status.isValid() || status.toInt() != 200) return finishCheck(tr("The server did not provide the update"));
    if (reply->error() != QNetworkReply::NoError)
        return finishCheck(tr("Could not download the update: %1").arg(reply->errorString()));
    if (!download_->flush()) return finishCheck(download_->errorString());

    // The worker hashes and unpacks the very file it was handed, off the GUI
    // thread; its own descriptor keeps the file whatever happens to the name.
    const int fd = ::dup(static_cast<int>(download_->handle()));
    if (fd < 0) return finishCheck(QString::fromLocal8Bit(std::strerror(errno)));
    const std::string folder = updateFolder();
    Background::run(
        pool_, this,
        [fd, manifest, folder, cancel = cancel_] {
            const StagingOutcome outcome = stageRelease(fd, manifest, folder, cancel.get());
            ::close(fd);
            return outcome;
        },
        [this, manifest](const StagingOutcome& outcome) { stagingEnded(outcome, manifest); });
}

void Updater::stagingEnded(const StagingOutcome& outcome, const UpdateManifest& manifest) {
    if (outcome.error) {
        switch (outcome.error->failure) {
            case StagingFailure::mismatch:
                return finishCheck(tr("The downloaded update does not match the signed one: discarding it"));
            case StagingFailure::extract:
            case StagingFailure::cancelled:
                return finishCheck(tr("Could not extract the update"));
            case StagingFailure::space:
                return finishCheck(tr("Could not extract the update: not enough space"));
            case StagingFailure::damaged:
                return finishCheck(tr("The app in the update is damaged (its program cannot run on this computer)"));
            case StagingFailure::identity:
                return finishCheck(tr("The update does not contain Brightnook build %1").arg(manifest.build));
            case StagingFailure::fileSystem:
                return finishCheck(QString::fromLocal8Bit(outcome.error->error.message().c_str()));
        }
    }
    staged_ = outcome.app;
    setPhase({Phase::Kind::ready, manifest, {}});
    finishCheck(std::nullopt);
}

void Updater::finishCheck(std::optional<QString> failure) {
    download_.reset(); // the downloaded archive goes on every way out
    if (failure) setPhase({Phase::Kind::failed, std::nullopt, *failure});
    // The staging folder stays locked only while a staged release waits.
    if (phase_.kind != Phase::Kind::ready) lock_.reset();
    const QDateTime now = setup_.now();
    if (!lastCheck_ || *lastCheck_ != now) {
        lastCheck_ = now;
        Q_EMIT lastCheckChanged();
    }
    reportResult();
    checking_ = false;
}

QString Updater::plainText(const std::string& text) {
    const QString value = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QString plain;
    plain.reserve(value.size());
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        // Controls (line breaks and tabs of notes stay), and the marks that
        // reorder or isolate text: embeddings, overrides, isolates.
        const bool control = (u < 0x20 && u != u'\n' && u != u'\t') || (u >= 0x7f && u <= 0x9f);
        const bool reordering =
            (u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069) || u == 0x200e || u == 0x200f || u == 0x061c;
        if (!control && !reordering) plain += c;
    }
    return plain;
}

QString Updater::shownText(const std::string& text) {
    // One line: breaks and tabs of a short text become spaces.
    QString value = plainText(text);
    value.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\t'), QLatin1Char(' '));
    if (value.size() > maximumShownLength) value = value.left(maximumShownLength - 1) + QChar(0x2026);
    return value;
}

std::optional<QString> Updater::cannotUpdate() const {
    const platform::MainBundleInfo info = bundle();
    if (!publicKey()) return tr("This copy has no key to verify updates");
    if (pathExtension(info.path) != "app") return tr("This copy is not an installed app");
    if (infoValue(info, "CFBundleIdentifier") != UpdateSignature::bundleID)
        return tr("This copy is not an installed app");
    if (info.path.find("/AppTranslocation/") != std::string::npos)
        return tr("Move Brightnook to the Applications folder to receive updates");
    const std::string folder = deletingLastComponent(info.path);
    if (!setup_.canWrite(folder)) return tr("Cannot write to %1: update by hand").arg(fromPath(folder));
    return std::nullopt;
}

std::unique_ptr<QMessageBox> Updater::makeAlert(const QString& message, QWidget* window) {
    auto box = std::make_unique<QMessageBox>(window);
    // The heading names the alert; the title bar names the app, as the
    // window's own does, so the heading is not said twice.
    box->setWindowTitle(QStringLiteral("Brightnook"));
    box->setTextFormat(Qt::PlainText);
    box->setText(tr("Software Update"));
    box->setInformativeText(message);
    // The informative text may carry a server's words: never read as markup.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
    Alerts::fit(*box);
    return box;
}

void Updater::setAlertWindow(QWidget* window) { alertWindow_ = window; }

void Updater::show(const QString& message) {
    if (presenter_) {
        presenter_(message);
        return;
    }
    makeAlert(message, alertWindow_)->exec();
}

void Updater::reportResult() {
    if (!reportsResult_) return;
    reportsResult_ = false;
    switch (phase_.kind) {
        case Phase::Kind::ready:
            if (phase_.manifest)
                show(tr("Brightnook %1 is ready and will install when you quit.").arg(shown(phase_.manifest->version)));
            break;
        case Phase::Kind::failed:
            show(phase_.message);
            break;
        case Phase::Kind::upToDate:
            show(tr("Brightnook %1 is up to date.").arg(version()));
            break;
        default:
            break;
    }
}

bool Updater::replaceApp() {
    if (phase_.kind != Phase::Kind::ready || !phase_.manifest || !staged_) return false;
    const UpdateManifest manifest = *phase_.manifest;
    if (const auto reason = cannotUpdate()) {
        setPhase({Phase::Kind::failed, std::nullopt, *reason});
        lock_.reset();
        return false;
    }
    const std::string installed = bundle().path;
    if (const std::error_code error = installRelease(installed, *staged_)) {
        setPhase(
            {Phase::Kind::failed, std::nullopt,
             tr("Could not replace %1: %2").arg(fromPath(installed), QString::fromLocal8Bit(error.message().c_str()))});
        lock_.reset();
        return false;
    }
    setPhase({Phase::Kind::installing, manifest, {}});
    lock_.reset();
    return true;
}

void Updater::installAndRestart() {
    if (!replaceApp()) {
        // The user pressed a button: say why nothing happens.
        if (phase_.kind == Phase::Kind::failed) show(phase_.message);
        return;
    }
    std::string executable = setup_.executable;
    if (executable.empty()) executable = appendingPath(bundle().path, "brightnook");
    QProcess relaunch;
    relaunch.setProgram(QStringLiteral("/bin/sh"));
    relaunch.setArguments({QStringLiteral("-c"), QString::fromLatin1(relaunchScript), QStringLiteral("sh"),
                           QString::number(setup_.processID()), fromPath(executable)});
    if (!relaunch.startDetached()) {
        setPhase({Phase::Kind::failed, std::nullopt,
                  tr("Update installed: reopen Brightnook by hand (%1)").arg(relaunch.errorString())});
        return;
    }
    setup_.quit();
}

void Updater::checkForUpdatesCommand() {
    if (const auto reason = cannotUpdate()) {
        show(*reason);
        return;
    }
    reportsResult_ = true;
    if (phase_.kind == Phase::Kind::ready)
        reportResult();
    else
        check();
}

void Updater::setPresenterForTesting(std::function<void(const QString&)> presenter) {
    presenter_ = std::move(presenter);
}

void Updater::setPhase(Phase phase) {
    if (assign(phase_, std::move(phase))) Q_EMIT phaseChanged();
}

} // namespace brightnook
