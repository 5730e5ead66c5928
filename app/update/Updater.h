// The application's update service. This copy carries no update key, so it
// stays idle and every check explains why it cannot update.
#pragma once

#include "app/update/UpdateManifest.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace brightnook {

class Updater final : public QObject {
    Q_OBJECT

public:
    struct Phase {
        enum class Kind { idle, checking, upToDate, downloading, ready, installing, failed };
        Kind kind = Kind::idle;
        std::optional<UpdateManifest> manifest;  // downloading, ready, installing
        QString message;                          // failed

        bool operator==(const Phase&) const = default;
    };

    explicit Updater(QObject* parent = nullptr);

    // Schedules nothing while cannotUpdate() gives a reason.
    void start();
    // Returns at once while a check runs, while cannotUpdate() gives a reason,
    // or in the ready and installing phases.
    void check();
    // Why this copy cannot replace itself; nullopt when it can.
    std::optional<QString> cannotUpdate() const;
    // A modal "Software Update" alert with `message` as its text.
    void show(const QString& message);
    bool reportsResult() const { return reportsResult_; }
    void setReportsResult(bool value) { reportsResult_ = value; }
    // Tells the outcome of the last check when reportsResult is set, then clears it.
    void reportResult();
    const Phase& phase() const { return phase_; }
    void installAndRestart();
    // Replaces the running app with a staged update; false when none is staged.
    bool replaceApp();

    // The "Check for Updates…" command.
    void checkForUpdatesCommand();

    // Tests read the alerts instead of showing them.
    void setPresenterForTesting(std::function<void(const QString&)> presenter);

Q_SIGNALS:
    void phaseChanged();

private:
    void setPhase(Phase phase);

    Phase phase_;
    bool reportsResult_ = false;
    bool checking_ = false;
    std::function<void(const QString&)> presenter_;
};

} // namespace brightnook
