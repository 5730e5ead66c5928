// The road of the Slim Down model that changes the disk: quit the apps, make
// a thinned copy of each, swap the copies in (one by one for the apps the
// user may replace, in password batches for the others), sound each outcome
// on a rising note, celebrate; and put one original back.
#include "app/slimdown/SlimmerModel.h"
#include "app/toolkit/look/Icons.h"
#include "app/toolkit/model/AppState.h"
#include "app/toolkit/model/Format.h"
#include "core/foundation/SystemPaths.h"

#include <unistd.h>

#include <algorithm>

namespace brightnook {
namespace {

// The app's name as a line shows it: a very long one keeps its start and its
// end around "…", so that the line still fits the panel that shows it.
QString shownName(const std::string& name) {
    constexpr int most = 64;
    const QString full = QString::fromStdString(name);
    if (full.size() <= most) return full;
    const int tail = 16;
    int head = most - tail - 1;
    if (full.at(head - 1).isHighSurrogate()) --head;
    int from = full.size() - tail;
    if (full.at(from).isLowSurrogate()) ++from;
    return full.left(head) + QStringLiteral("…") + full.mid(from);
}

QString failureLine(const std::string& name, const SlimError& error) {
    return shownName(name) + QStringLiteral(": ") + QString::fromStdString(error.description());
}

} // namespace

// What one run keeps while it works, on the GUI thread.
struct SlimmerModel::Run {
    Slimmer engine;
    std::vector<SlimPlan> plans;            // in slimming order
    std::set<std::string> stillRunning;     // clean bundle paths of the apps that did not quit
    std::vector<SlimRecord> records;        // in the order their outcomes settled
    QStringList failures;                   // in the order they arose
    int consumed = 0;                       // apps handled so far, whatever their fate
    std::vector<Slimmer::Prepared> pending; // copies waiting for the password
    double pause = 0.6;
    std::size_t next = 0; // the plan taken up next
};

void SlimmerModel::clean() {
    if (phase() == Phase::cleaning) return;
    setIsConfirming(false);

    auto run = std::make_shared<Run>(Run{slimmer(), checkedPlans(), {}, {}, {}, 0, {}, 0.6, 0});
    // The apps the user may replace first; each group keeps its order.
    std::stable_partition(run->plans.begin(), run->plans.end(),
                          [&](const SlimPlan& plan) { return !run->engine.needsPassword(plan); });
    run->pause = std::min(3.0 / static_cast<double>(std::max<std::size_t>(run->plans.size(), 1)), 0.6);

    CleaningShow show;
    for (const SlimPlan& plan : run->plans)
        show.items.push_back({plan.id(), QString::fromStdString(plan.app.name), Icons::icon(plan.app.url)});
    show.title = tr("Trimming the Intel code…");
    beginCleaning(std::move(show));
    play(SoundPlayer::Effect::whoosh);

    std::vector<InstalledApp> apps;
    for (const SlimPlan& plan : run->plans) apps.push_back(plan.app);
    auto then = [guard = QPointer<SlimmerModel>(this), run](std::vector<InstalledApp> stillRunning) {
        if (!guard) return;
        for (const InstalledApp& app : stillRunning) run->stillRunning.insert(cleanPath(app.url));
        guard->runFrom(run);
    };
    if (environment_.quit)
        environment_.quit(apps, this, std::move(then));
    else
        app().quit(apps, std::move(then));
}

void SlimmerModel::setShowStatus(const QString& status, double progress) {
    if (!show()) return;
    CleaningShow next = *show();
    next.status = status;
    next.progress = progress;
    setShow(std::move(next));
}

void SlimmerModel::runFrom(const std::shared_ptr<Run>& run) {
    while (run->next < run->plans.size()) {
        const SlimPlan& plan = run->plans[run->next];
        const QString name = QString::fromStdString(plan.app.name);
        setShowStatus(name, static_cast<double>(run->next) / static_cast<double>(run->plans.size()));
        if (!run->stillRunning.count(cleanPath(plan.app.url))) {
            inBackground([engine = run->engine, plan] { return engine.prepare(plan); },
                         [this, run](SlimResult<Slimmer::Prepared> result) { prepared(run, std::move(result)); });
            return;
        }
        // Left as it was, without a sound or a pause.
        run->failures << tr("%1 did not quit, so it was left as it was.").arg(shownName(plan.app.name));
        ++run->consumed;
        ++run->next;
    }
    std::vector<Slimmer::Prepared> last = std::move(run->pending);
    run->pending.clear();
    settle(run, std::move(last), [this, run] { endRun(run); });
}

void SlimmerModel::prepared(const std::shared_ptr<Run>& run, SlimResult<Slimmer::Prepared> result) {
    const SlimPlan& plan = run->plans[run->next++];
    if (!result) {
        run->failures << failureLine(plan.app.name, result.error());
        ++run->consumed;
        runFrom(run);
        return;
    }
    if (!result->needsPassword) {
        settle(run, {*result}, [this, run] { runFrom(run); });
        return;
    }
    run->pending.push_back(*result);
    std::optional<std::int64_t> free;
    if (environment_.freeSpace) {
        free = environment_.freeSpace();
    } else if (const auto space = app().volumeSpace(app().paths().home)) {
        free = space->free;
    }
    if (free && *free < minimumFreeSpace) {
        // The copies waiting hold their room: commit them now.
        std::vector<Slimmer::Prepared> batch = std::move(run->pending);
        run->pending.clear();
        settle(run, std::move(batch), [this, run] { runFrom(run); });
        return;
    }
    runFrom(run);
}

void SlimmerModel::settle(const std::shared_ptr<Run>& run, std::vector<Slimmer::Prepared> batch,
                          std::function<void()> then) {
    if (batch.empty()) {
        then();
        return;
    }
    inBackground([engine = run->engine, batch = std::move(batch)] { return engine.commit(batch); },
                 [this, run, then = std::move(then)](std::vector<Slimmer::Outcome> outcomes) {
                     // The engine put each slimmed app in the history file as
                     // it committed it, so a run cut short leaves no app
                     // replaced without its record; the model's list takes the
                     // records when the run finishes.
                     // Each slimmed app counts in the lifetime total at once,
                     // so a run cut short loses none of it. A slimmed app may
                     // come with a line too (its original stayed outside the
                     // Trash).
                     for (const Slimmer::Outcome& outcome : outcomes) {
                         if (outcome.record) {
                             run->records.push_back(*outcome.record);
                             app().addFreed(outcome.record->savedBytes);
                         }
                         if (outcome.error) run->failures << failureLine(outcome.plan.app.name, *outcome.error);
                     }
                     playOutcomes(run, std::make_shared<std::vector<Slimmer::Outcome>>(std::move(outcomes)), 0, then);
                 });
}

void SlimmerModel::playOutcomes(const std::shared_ptr<Run>& run,
                                std::shared_ptr<std::vector<Slimmer::Outcome>> outcomes, std::size_t index,
                                std::function<void()> then) {
    if (index >= outcomes->size()) {
        then();
        return;
    }
    ++run->consumed;
    if (show()) {
        CleaningShow next = *show();
        next.consumed = run->consumed;
        setShow(std::move(next));
    }
    play(SoundPlayer::Effect::gulp, SoundPlayer::gulpRate(run->consumed - 1));
    clock()->after(run->pause, this,
                   [this, run, outcomes, index, then] { playOutcomes(run, outcomes, index + 1, then); });
}

void SlimmerModel::endRun(const std::shared_ptr<Run>& run) {
    const bool slimmed = !run->records.empty();
    if (show()) {
        CleaningShow next = *show();
        next.progress = 1;
        next.isFinale = slimmed;
        setShow(std::move(next));
    }
    const double wait = slimmed ? 1.7 - run->pause : 0.7;
    clock()->after(wait, this, [this, run] { finish(run->records, run->failures); });
}

void SlimmerModel::finish(const std::vector<SlimRecord>& records, const QStringList& failures) {
    // The run's records, in the order they settled, go in front of the history,
    // which is written whole. An app whose original was taken away before it
    // reached the Trash counts as slimmed, but has nothing to restore: it is
    // not listed.
    std::vector<SlimRecord> history;
    for (const SlimRecord& record : records)
        if (::access(record.backup.c_str(), F_OK) == 0) history.push_back(record);
    history.insert(history.end(), history_.begin(), history_.end());
    setHistory(std::move(history));
    saveHistory();
    QStringList lines = failures;
    if (const auto aside = SlimHistory(app().paths()).takeSetAside())
        lines << tr("The slimming history could not be read, so it was kept aside as %1.")
                     .arg(QString::fromStdString(lastComponent(*aside)));

    std::set<std::string> slimmed;
    std::int64_t bytes = 0;
    for (const SlimRecord& record : records) {
        slimmed.insert(record.id());
        bytes += record.savedBytes;
    }
    std::vector<SlimPlan> plans = plans_;
    std::erase_if(plans, [&](const SlimPlan& plan) { return slimmed.count(plan.id()) > 0; });
    setPlans(std::move(plans));
    std::set<std::string> checked = checkedApps_;
    for (const std::string& id : slimmed) checked.erase(id);
    setCheckedApps(std::move(checked));

    Celebration celebration;
    celebration.headline = records.empty() ? tr("Nothing was changed") : tr("Light as a feather!");
    celebration.bytes = bytes;
    // Without a slimmed app no original went to the Trash: no line about it.
    if (!records.empty())
        celebration.detail = tr("Apps slimmed: %1. The originals are in the Trash.")
                                 .arg(Format::count(static_cast<std::int64_t>(records.size())));
    celebration.failures = lines;
    finishCleaning(std::move(celebration));

    if (records.empty()) {
        play(SoundPlayer::Effect::failure);
        return;
    }
    // The bytes already count in the lifetime total, app by app.
    play(SoundPlayer::Effect::success);
}

// --- restore -----------------------------------------------------------------------

void SlimmerModel::restore(const SlimRecord& record) {
    setRestoringID(record.id());
    setRestoreError(std::nullopt);
    inBackground([engine = slimmer(), record] { return engine.restore(record); },
                 [this, record](SlimResult<Slimmer::Restored> result) {
                     if (!result) {
                         // The original stays in the Trash and the record with it.
                         setRestoreError(failureLine(record.appName, result.error()));
                         play(SoundPlayer::Effect::failure);
                         setRestoringID(std::nullopt);
                         return;
                     }
                     // The app is back, even when its slimmed copy could not go
                     // to the Trash: the record has done its work. Where the
                     // copy waits is said; the next start clears it.
                     if (!result->inTrash)
                         setRestoreError(QString::fromStdString(record.appName) +
                                         QStringLiteral(" is back. Its slimmed copy could not go to the Trash; it "
                                                        "waits in %1 and goes at the next start.")
                                             .arg(QString::fromStdString(result->slimmedCopy)));
                     std::vector<SlimRecord> history = history_;
                     std::erase_if(history, [&](const SlimRecord& r) { return r.id() == record.id(); });
                     setHistory(std::move(history));
                     saveHistory();
                     play(SoundPlayer::Effect::undo);
                     app().addFreed(-record.savedBytes);
                     setRestoringID(std::nullopt);
                     // The original is back with its Intel code: it is a
                     // candidate again, as the next scan would find it.
                     replan(record.appURL);
                 });
}

} // namespace brightnook
