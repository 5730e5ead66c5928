/*
 * Implements the shared tool state. Setters store a value, emit their signal when it changed, and
 * refuse steps that would leave cleaning or done without a show or celebration.
 * ReversibleToolModel adds undo and purge: they copy the last report's records, run the remover on
 * the tool's worker pool, and return through restored or purged. Both keep failed records via
 * keepFailed. playOut paces a finished removal through the show on a Clock, using a PlayOut
 * schedule.
 */
#include "app/toolkit/model/ToolModel.h"

#include "app/toolkit/model/AppState.h"
#include "app/toolkit/model/Assign.h"
#include "app/toolkit/model/Background.h"
#include "app/toolkit/model/PlayOut.h"
#include "app/toolkit/sound/SoundPlayer.h"
#include "core/foundation/SystemPaths.h"
#include "core/inventory/InstalledApp.h"
#include "core/removal/Remover.h"

#include <algorithm>

namespace brightnook {

// Starts on the shared live clock, which setClock can replace before a scan or play-out.
ToolModel::ToolModel(AppState& app, QObject* parent) : QObject(parent), app_(app), clock_(ScanParade::liveClock()) {}

bool ToolModel::setPhase(Phase phase) {
    // For example, setPhase(done) without a celebration logs and keeps the phase. It returns false
    // unless the tool was already done.
    if ((phase == Phase::cleaning && !show_) || (phase == Phase::done && !celebration_)) {
        qWarning("A tool enters cleaning only with a show and done only with a celebration; the step was refused");
        return phase_ == phase;
    }
    if (assign(phase_, phase)) Q_EMIT phaseChanged();
    return true;
}

void ToolModel::setShow(std::optional<CleaningShow> show) {
    if (!show && phase_ == Phase::cleaning) {
        qWarning("The show of a cleaning tool cannot be cleared; leave the cleaning first");
        return;
    }
    if (assign(show_, std::move(show))) Q_EMIT showChanged();
}

void ToolModel::setCelebration(std::optional<Celebration> celebration) {
    if (!celebration && phase_ == Phase::done) {
        qWarning("The celebration of a finished tool cannot be cleared; leave done first");
        return;
    }
    if (!celebration_ && !celebration) return;
    if (celebration_ && celebration && *celebration_ == *celebration) {
        // Only the wording may differ: keep it, so the overlay shows the new one when it next draws.
        celebration_->headline = std::move(celebration->headline);
        return;
    }
    celebration_ = std::move(celebration);
    Q_EMIT celebrationChanged();
}

void ToolModel::beginCleaning(CleaningShow show) {
    setShow(std::move(show));
    setPhase(Phase::cleaning);
}

void ToolModel::finishCleaning(Celebration celebration) {
    setCelebration(std::move(celebration));
    setPhase(Phase::done);
}

void ToolModel::setIsRestoring(bool value) {
    if (assign(isRestoring_, value)) Q_EMIT isRestoringChanged();
}

void ToolModel::setScanning(double progress, QString name, QIcon icon) {
    bool changed = assign(scanProgress_, progress);
    changed |= assign(scanningName_, std::move(name));
    // Icons are compared by cacheKey: a copy of the stored icon counts as unchanged, while a newly
    // built one counts as a change even if it looks alike.
    if (scanningIcon_.cacheKey() != icon.cacheKey()) {
        scanningIcon_ = std::move(icon);
        changed = true;
    }
    if (changed) Q_EMIT scanningChanged();
}

void ToolModel::setIsConfirming(bool value) {
    if (assign(isConfirming_, value)) Q_EMIT isConfirmingChanged();
}

void ReversibleToolModel::setLastReport(std::optional<RemovalReport> report) {
    // Reports have no equality of their own: every assignment but none over none is a change.
    if (!lastReport_ && !report) return;
    lastReport_ = std::move(report);
    Q_EMIT lastReportChanged();
}

void ReversibleToolModel::setIsPurged(bool value) {
    if (assign(isPurged_, value)) Q_EMIT isPurgedChanged();
}

bool ReversibleToolModel::isActing() const { return phase() == Phase::cleaning || isRestoring() || isPurging_; }

void ReversibleToolModel::setIsPurging(bool value) {
    if (assign(isPurging_, value)) Q_EMIT isPurgingChanged();
}

bool ReversibleToolModel::canUndo() const {
    // A report whose records are empty, because nothing moved, offers no undo even though nothing
    // was purged.
    return lastReport_ && !lastReport_->records.empty() && !isPurged_ && !isActing();
}

QStringList ReversibleToolModel::failureLines(const std::vector<RemovalFailure>& failures) {
    QStringList lines;
    // Each line shows the last component of the failed url, not the full path, followed by the
    // reason.
    for (const RemovalFailure& failure : failures)
        lines << QString::fromStdString(lastComponent(failure.url)) + QStringLiteral(": ") +
                QString::fromStdString(failure.reason);
    return lines;
}

void ReversibleToolModel::setRestoreProgress(double value) {
    if (assign(restoreProgress_, value)) Q_EMIT restoreProgressChanged();
}

void ReversibleToolModel::undo() {
    // Unlike canUndo, this guard does not refuse a report with no records.
    if (!lastReport_ || isActing() || isPurged_) return;
    setRestoreProgress(0);
    setIsRestoring(true);
    // The records are copied so the worker never reads lastReport_, which the GUI thread may
    // replace while it runs.
    const std::vector<RemovalRecord> records = lastReport_->records;
    Background::run(
        workers(), this,
        [remover = app().remover(), records, back = Background::Return(this), this] {
            // Told in steps of a two-hundredth, not once per record.
            constexpr std::size_t steps = 200;
            const std::size_t total = std::max<std::size_t>(records.size(), 1);
            std::size_t told = 0;
            return remover.restore(records, [&](std::size_t done) {
                // For example, 1000 records post at done 5, 10, 15 and so on, at most 200 updates.
                // With 50 records, each record moves four steps and posts once.
                const std::size_t step = done * steps / total;
                if (step == told) return;
                told = step;
                // The share goes back through `back` instead of setting the progress from the
                // worker thread.
                back.post([this, share = static_cast<double>(step) / steps] { setRestoreProgress(share); });
            });
        },
        [this, records](std::vector<RemovalFailure> failures) { restored(records, failures); });
}

void ReversibleToolModel::restored(const std::vector<RemovalRecord>& records,
                                   const std::vector<RemovalFailure>& failures) {
    setIsRestoring(false);
    app().sounds().play(failures.empty() ? SoundPlayer::Effect::undo : SoundPlayer::Effect::failure, 1, 1);

    // Only what really came back leaves the lifetime total.
    std::set<std::string> failed;
    for (const RemovalFailure& failure : failures) failed.insert(failure.url);
    std::vector<RemovalRecord> back;
    std::int64_t backBytes = 0;
    // Records and failures are matched by original path; a record whose original equals a failed
    // url does not count as back.
    for (const RemovalRecord& record : records)
        if (!failed.count(record.original)) {
            back.push_back(record);
            backBytes += record.size;
        }
    // For example, records of 300 and 200 bytes, with the 200-byte one failed, take 300 off the
    // lifetime freed total.
    app().addFreed(-backBytes);

    // A complete put back leaves done. The phase goes to results first, because clearing the
    // celebration is refused while done and clearing the show is refused while cleaning.
    if (failures.empty()) {
        setLastReport(std::nullopt);
        setPhase(Phase::results);
        setCelebration(std::nullopt);
        setShow(std::nullopt);
    } else {
        keepFailed(records, failures);
    }
    // Called last, so the tool sees the phase, report and celebration already updated.
    restoredItems(back, failures.empty());
}

void ReversibleToolModel::purge() {
    if (!lastReport_ || isActing() || isPurged_) return;
    setIsPurging(true);
    const std::vector<RemovalRecord> records = lastReport_->records;
    Background::run(
        workers(), this, [remover = app().remover(), records] { return remover.purge(records); },
        [this, records](std::vector<RemovalFailure> failures) { purged(records, failures); });
}

void ReversibleToolModel::purged(const std::vector<RemovalRecord>& records,
                                 const std::vector<RemovalFailure>& failures) {
    setIsPurging(false);
    app().sounds().play(failures.empty() ? SoundPlayer::Effect::crumple : SoundPlayer::Effect::failure, 1, 1);
    // Any failure leaves isPurged false, so undo and another purge stay available for the failed
    // records.
    setIsPurged(failures.empty());
    app().refreshDisk();
    if (!failures.empty()) {
        keepFailed(records, failures);
    } else if (celebration() && lastReport_ && !celebration()->detail.isEmpty()) {
        Celebration next = *celebration();
        next.detail = trashDetail(*lastReport_, true);
        setCelebration(std::move(next));
    }
    purgedItems();
}

void ReversibleToolModel::keepFailed(const std::vector<RemovalRecord>& records,
                                     const std::vector<RemovalFailure>& failures) {
    std::set<std::string> failed;
    for (const RemovalFailure& failure : failures) failed.insert(failure.url);
    // Dismissed meanwhile: nothing is left to keep.
    if (lastReport_) {
        RemovalReport kept;
        for (const RemovalRecord& record : records)
            if (failed.count(record.original)) kept.records.push_back(record);
        kept.failures = failures;
        // removedApps are filtered by the same url match, so the kept report lists only apps whose
        // move failed.
        for (const InstalledApp& removed : lastReport_->removedApps)
            if (failed.count(removed.url)) kept.removedApps.push_back(removed);
        setLastReport(std::move(kept));
    }
    // What is still in the Trash is all the celebration can speak of now.
    if (celebration()) {
        Celebration next = *celebration();
        next.failures = failureLines(failures);
        if (lastReport_) {
            // Bytes and detail come from the kept report alone, so they speak only of what failed.
            next.bytes = lastReport_->freedBytes();
            next.detail = trashDetail(*lastReport_, false);
        }
        setCelebration(std::move(next));
    }
}

void ReversibleToolModel::playOut(std::vector<CleaningShow::Item> items, const std::set<std::string>& removed,
                                  double longestPause, const std::shared_ptr<ScanParade::Clock>& clock,
                                  std::function<void()> then) {
    std::vector<std::string> ids;
    for (const CleaningShow::Item& item : items) ids.push_back(item.id);
    // For example, items a, b and c with a and c removed give steps at positions 0 and 2, so the
    // consumed count jumps from 1 to 3.
    const auto schedule = std::make_shared<const PlayOut>(PlayOut::schedule(ids, removed, longestPause));

    // step refers to itself only weakly. Each scheduled timer holds a strong copy for the next
    // call, and the chain is freed once the last timer has fired.
    auto step = std::make_shared<std::function<void(std::size_t)>>();
    *step = [this, schedule, clock, items = std::move(items), then = std::move(then),
             self = std::weak_ptr<std::function<void(std::size_t)>>(step)](std::size_t index) {
        if (index < schedule->steps.size()) {
            const PlayOut::Step& current = schedule->steps[index];
            // If the show is gone by then, only the sound plays.
            if (show()) {
                CleaningShow next = *show();
                next.status = items[static_cast<std::size_t>(current.position)].name;
                next.consumed = current.position + 1;
                setShow(std::move(next));
            }
            app().sounds().play(SoundPlayer::Effect::gulp, current.rate, 1);
            if (index + 1 < schedule->steps.size()) {
                clock->after(current.pauseAfter, this, [next = self.lock(), index] { (*next)(index + 1); });
                return;
            }
        }
        // With nothing removed, step(0) comes straight here after the 1 s lead-in: there is no
        // finale, and `then` runs 0.75 s later.
        if (schedule->finale && show()) {
            CleaningShow next = *show();
            next.isFinale = true;
            setShow(std::move(next));
        }
        // Every timer is bound to this object, so a model destroyed mid-show never reaches `then`.
        clock->after(schedule->endPause, this, then);
    };
    clock->after(PlayOut::leadIn, this, [step] { (*step)(0); });
}

void ReversibleToolModel::dismissCelebration() {
    // Phase first: while done, clearing the celebration would be refused. The show clears next,
    // because the phase is no longer cleaning.
    setPhase(Phase::results);
    setCelebration(std::nullopt);
    setShow(std::nullopt);
    setLastReport(std::nullopt);
}

} // namespace brightnook
