#include "app/update/Updater.h"

#include "app/shell/model/Assign.h"
#include "core/foundation/SystemPaths.h"
#include "core/platform/MainBundle.h"

#include <QByteArray>
#include <QFile>
#include <QMessageBox>

#include <unistd.h>

namespace brightnook {
namespace {

constexpr const char* bundleID = "com.brightnook.Brightnook";

std::string infoValue(const platform::MainBundleInfo& bundle, const std::string& key) {
    const auto found = bundle.info.find(key);
    return found == bundle.info.end() ? std::string() : found->second;
}

// The key that verifies release signatures: Base64 of exactly 32 bytes.
bool hasPublicKey(const platform::MainBundleInfo& bundle) {
    const std::string text = infoValue(bundle, "BrightnookUpdateKey");
    if (text.empty()) return false;
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() == 32;
}

std::string pathExtension(const std::string& path) {
    const std::string name = lastComponent(path);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
    return name.substr(dot + 1);
}

} // namespace

Updater::Updater(QObject* parent) : QObject(parent) {}

void Updater::start() {
    // Without a way to update, nothing is cleaned, scheduled or registered.
    if (cannotUpdate()) return;
}

void Updater::check() {
    if (checking_) return;
    if (cannotUpdate()) return;
    if (phase_.kind == Phase::Kind::ready || phase_.kind == Phase::Kind::installing) return;
}

std::optional<QString> Updater::cannotUpdate() const {
    const platform::MainBundleInfo bundle = platform::mainBundle();
    if (!hasPublicKey(bundle)) return tr("This copy has no key to verify updates");
    if (pathExtension(bundle.path) != "app") return tr("This copy is not an installed app");
    if (infoValue(bundle, "CFBundleIdentifier") != bundleID) return tr("This copy is not an installed app");
    if (bundle.path.find("/AppTranslocation/") != std::string::npos)
        return tr("Move Brightnook to the Applications folder to receive updates");
    const std::string folder = deletingLastComponent(bundle.path);
    if (::access(folder.c_str(), W_OK) != 0)
        return tr("Cannot write to %1: update by hand").arg(QFile::decodeName(QByteArray::fromStdString(folder)));
    return std::nullopt;
}

void Updater::show(const QString& message) {
    if (presenter_) {
        presenter_(message);
        return;
    }
    QMessageBox box;
    box.setWindowTitle(tr("Software Update"));
    box.setText(tr("Software Update"));
    box.setInformativeText(message);
    box.exec();
}

void Updater::reportResult() {
    if (!reportsResult_) return;
    reportsResult_ = false;
    switch (phase_.kind) {
    case Phase::Kind::ready:
        if (phase_.manifest)
            show(tr("Brightnook %1 is ready and will install when you quit.")
                     .arg(QString::fromStdString(phase_.manifest->version)));
        break;
    case Phase::Kind::failed: show(phase_.message); break;
    case Phase::Kind::upToDate: {
        const std::string version = infoValue(platform::mainBundle(), "CFBundleShortVersionString");
        show(tr("Brightnook %1 is up to date.").arg(version.empty() ? QStringLiteral("?") : QString::fromStdString(version)));
        break;
    }
    default: break;
    }
}

void Updater::installAndRestart() {
    // Only a staged release can be installed; none is ever staged here.
}

bool Updater::replaceApp() { return false; }

void Updater::checkForUpdatesCommand() {
    if (const auto reason = cannotUpdate()) {
        show(*reason);
        return;
    }
    reportsResult_ = true;
    if (phase_.kind == Phase::Kind::ready) reportResult();
    else check();
}

void Updater::setPresenterForTesting(std::function<void(const QString&)> presenter) {
    presenter_ = std::move(presenter);
}

void Updater::setPhase(Phase phase) {
    if (assign(phase_, std::move(phase))) Q_EMIT phaseChanged();
}

} // namespace brightnook
