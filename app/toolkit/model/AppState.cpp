/*
 * Holds the state shared across the app's screens: the current section, full disk access, the
 * access prompt, sound, the lifetime total of bytes freed, and the disk's free and total space.
 * The constructor first fills any hook the Environment left empty with a live system query, then
 * reads the starting values through those hooks. Each setter stores through assign and emits its
 * signal only on a real change. addFreed updates the lifetime total, which is persisted in
 * QSettings, and then re-reads the disk figures.
 */
#include "app/toolkit/model/AppState.h"

#include "app/toolkit/model/Assign.h"
#include "app/toolkit/model/RunningApps.h"
#include "app/toolkit/sound/SoundPlayer.h"
#include "core/inventory/InstalledApp.h"
#include "core/inventory/Permissions.h"
#include "core/removal/Remover.h"

#include <QSettings>

#include <cstdint>

namespace brightnook {
namespace {

constexpr const char* lifetimeKey = "lifetimeBytes";

// Answers 0 when the setting is absent or does not convert to a number, so a first run starts the
// total at zero.
std::int64_t storedLifetimeBytes() {
    const QVariant value = QSettings().value(QString::fromLatin1(lifetimeKey));
    bool ok = false;
    const qlonglong number = value.toLongLong(&ok);
    return ok ? number : 0;
}

void storeLifetimeBytes(std::int64_t value) {
    QSettings().setValue(QString::fromLatin1(lifetimeKey), static_cast<qlonglong>(value));
}

} // namespace

AppState::AppState(Environment environment, QObject* parent)
    : QObject(parent),
      paths_(std::move(environment.paths)),
      fullDiskAccess_(std::move(environment.fullDiskAccess)),
      volumeSpace_(std::move(environment.volumeSpace)),
      sounds_(environment.sounds ? environment.sounds : &SoundPlayer::shared()),
      privileged_(std::move(environment.privileged)),
      canWrite_(std::move(environment.canWrite)) {
    if (!privileged_)
        privileged_ = std::make_shared<AdministratorPrompt>(AdministratorPrompt::defaultExecutable, paths_.scanLog());
    // An empty hook means the live query; tests pass their own to avoid touching the system.
    if (!fullDiskAccess_) fullDiskAccess_ = [] { return Permissions::hasFullDiskAccess(); };
    if (!volumeSpace_) volumeSpace_ = [](const std::string& path) { return DiskUsage::volumeSpace(path); };

    // Assigned directly, with no change signal, because nothing can be connected to an object
    // still being constructed.
    hasFullDiskAccess_ = fullDiskAccess_();
    soundEnabled_ = sounds_->isEnabled();
    lifetimeBytes_ = storedLifetimeBytes(); // read once, not written back
}

AppState::~AppState() = default;

Remover AppState::remover() const {
    RemoverEnvironment environment;
    environment.canWrite = canWrite_;
    return Remover(paths_, privileged_, std::move(environment));
}

void AppState::setSection(Section section) {
    if (assign(section_, section)) {
        Q_EMIT sectionChanged();
        sectionSettled();
    }
}

void AppState::setHasFullDiskAccess(bool value) {
    if (assign(hasFullDiskAccess_, value)) Q_EMIT hasFullDiskAccessChanged();
}

void AppState::refreshFullDiskAccess() { setHasFullDiskAccess(fullDiskAccess_()); }

void AppState::setAccessPromptDismissed(bool value) {
    if (assign(accessPromptDismissed_, value)) Q_EMIT accessPromptDismissedChanged();
}

void AppState::setSoundEnabled(bool value) {
    if (assign(soundEnabled_, value)) Q_EMIT soundEnabledChanged();
    // The player is told even when the value is unchanged, so it stays in step with this state.
    sounds_->setIsEnabled(value);
}

void AppState::setLifetimeBytes(std::int64_t value) {
    if (assign(lifetimeBytes_, value)) Q_EMIT lifetimeBytesChanged();
    // Stored even when unchanged, so the setting always matches the value last set.
    storeLifetimeBytes(value);
}

void AppState::refreshDisk() {
    const auto space = volumeSpace_(paths_.home);
    if (!space) return; // the last known figures stay
    if (assign(diskFree_, space->free)) Q_EMIT diskFreeChanged();
    if (assign(diskTotal_, space->total)) Q_EMIT diskTotalChanged();
}

void AppState::addFreed(std::int64_t bytes) {
    // Signed on purpose: an undo passes the negated amount; no clamping.
    std::int64_t total = 0;
    // Saturates instead of wrapping: a total of INT64_MAX - 10 plus 20 becomes INT64_MAX.
    if (__builtin_add_overflow(lifetimeBytes_, bytes, &total)) total = bytes > 0 ? INT64_MAX : INT64_MIN;
    setLifetimeBytes(total);
    // Freeing space changes the volume, so the free and total figures are read again.
    refreshDisk();
}

void AppState::quit(const std::vector<InstalledApp>& apps, std::function<void(std::vector<InstalledApp>)> done) {
    RunningApps::quit(apps, this, std::move(done));
}

// Decided from the app's url alone.
bool AppState::isRunning(const InstalledApp& app) const { return RunningApps::isRunning(app.url); }

} // namespace brightnook
