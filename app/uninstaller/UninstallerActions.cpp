// The road of the Uninstaller model: scan behind the parade, clean behind the
// show, play the removed items out, celebrate, put back and delete for good.
#include "app/uninstaller/UninstallerModel.h"

#include "app/toolkit/look/Icons.h"
#include "app/toolkit/model/AppState.h"
#include "app/toolkit/model/Format.h"
#include "app/toolkit/model/PlayOut.h"
#include "core/foundation/Patience.h"
#include "core/foundation/SystemPaths.h"
#include "core/platform/MainBundle.h"
#include "core/removal/Remover.h"

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace brightnook {
namespace {

QString text(const std::string& raw) { return QString::fromStdString(raw); }

// Gone from its place: nothing at all there any more (a path that cannot be
// looked at for another reason still counts as there).
bool isGone(const std::string& path) {
    struct stat info {};
    // lstat does not follow links, so a dangling link still counts as there. Only ENOENT or
    // ENOTDIR count as gone; EACCES and every other error leave the path counted as present.
    return ::lstat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// The application never lists itself: its own identifier, to leave out of a scan.
std::set<std::string> ownIdentifier() {
    std::set<std::string> excluding;
    const auto info = platform::mainBundle().info;
    if (const auto it = info.find("CFBundleIdentifier"); it != info.end() && !it->second.empty())
        excluding.insert(it->second);
    return excluding;
}

// What the celebration says about the items of `report`: where they are now.
QString whereTheyAre(const RemovalReport& report, bool deletedForGood) {
    const auto apps = static_cast<std::int64_t>(report.removedApps.size());
    // Every record that is not a removed app counts as a leftover: 2 removed apps and 7 records
    // give 5 leftovers.
    const auto leftovers = static_cast<std::int64_t>(report.records.size()) - apps;
    if (apps > 0)
        return deletedForGood
            ? UninstallerModel::tr("%1 and %2 are deleted for good.")
                  .arg(Format::apps(apps), Format::leftovers(leftovers))
            : UninstallerModel::tr("%1 and %2 are in the Trash.").arg(Format::apps(apps), Format::leftovers(leftovers));
    // With no app removed, only the leftovers are named; with neither apps nor leftovers, the
    // detail is empty.
    if (leftovers > 0)
        return deletedForGood ? UninstallerModel::tr("Deleted for good: %1.").arg(Format::leftovers(leftovers))
                              : UninstallerModel::tr("Still in the Trash: %1.").arg(Format::leftovers(leftovers));
    return {};
}

} // namespace

QString UninstallerModel::trashDetail(const RemovalReport& report, bool deletedForGood) const {
    return whereTheyAre(report, deletedForGood);
}

// --- scan ----------------------------------------------------------------------

void UninstallerModel::startScan() {
    if (phase() == Phase::scanning) return;
    play(SoundPlayer::Effect::scan);

    // The hero comes in fresh: no ring or icon of the scan before.
    setScanning(0, {}, {});
    setPhase(Phase::scanning);
    setHeldUpFolders(0);
    setReports({});
    const bool hadSelection = !checkedApps_.empty();
    checkedApps_.clear();
    checkOrder_.clear();
    if (hadSelection) Q_EMIT checkedAppsChanged();
    if (!leftoverChoices_.empty()) {
        leftoverChoices_.clear();
        Q_EMIT leftoverChoicesChanged();
    }
    receiptsLoaded_.clear();
    setFocusedID(std::nullopt);

    // parade_ is a QPointer, so once a parade has been deleted, the checks on it below read null.
    if (parade_) parade_->deleteLater();
    parade_ = new ScanParade([this](const InstalledApp& app,
                                    double progress) { setScanning(progress, text(app.name), Icons::icon(app.url)); },
                             clock(),
                             [this](float rate) { app().sounds().play(SoundPlayer::Effect::tick, rate, 0.6f); }, this);

    // Bumping the counter makes a refresh that is already running see a different generation when
    // it answers, so it drops its result.
    ++refreshes_; // a background refresh still under way is outdone
    // The paths and the excluded identifier are read on the GUI thread and copied into the task
    // before it runs on the pool.
    pool_.start([this, paths = app().paths(), excluding = ownIdentifier()] {
        auto reports = Catalog::scan(paths, excluding, [this](const InstalledApp& app, int done, int total) {
            // The progress callback runs on the pool thread. Each update is posted to the GUI
            // thread and skipped if the parade is gone by then. total is kept at no less than 1,
            // so a zero total is stored as 1.
            post([this, app, done, total] {
                if (!parade_) return;
                parade_->line.push_back(app);
                parade_->done = done;
                parade_->total = std::max(total, 1);
            });
        });
        // The reports travel in a shared_ptr, so the posted lambda stays copyable without copying
        // the whole list.
        post([this, reports = std::make_shared<std::vector<AppReport>>(std::move(reports))] {
            scanned(std::move(*reports));
        });
    });
}

void UninstallerModel::scanned(std::vector<AppReport> reports) {
    // The same shared_ptr reason applies here. show sets the reports before switching the phase to
    // results, then drops the parade.
    auto show = [this, reports = std::make_shared<std::vector<AppReport>>(std::move(reports))] {
        setReports(std::move(*reports));
        setHeldUpFolders(static_cast<int>(Patience::stuck().size()));
        setPhase(Phase::results);
        if (parade_) parade_->deleteLater();
    };
    // The scanning screen lasts at least the parade's minimum time.
    if (parade_)
        parade_->finish(show);
    else
        show();
}

// --- cleaning ------------------------------------------------------------------

void UninstallerModel::clean() {
    // Refused while another action runs. Any confirmation still open is closed.
    if (isActing()) return;
    setIsConfirming(false);

    std::vector<RemovalRequest> requests;
    CleaningShow show;
    // Requests follow checkedReports in scan order and take the chosen leftovers now, so changes
    // to the choices made later do not touch this removal.
    for (const AppReport& r : checkedReports()) {
        requests.push_back(RemovalRequest{r.app, r.appSize, chosenLeftovers(r)});
        show.items.push_back(CleaningShow::Item{r.id(), text(r.app.name), Icons::icon(r.app.url)});
    }
    show.title = tr("Sweeping up…");
    // Apps that run are asked to quit first, which may take a while.
    QStringList running;
    for (const InstalledApp& app : checkedRunning()) running << text(app.name);
    if (!running.isEmpty()) show.status = tr("Waiting for %1 to quit…").arg(Format::listed(running));
    setShow(std::move(show));
    setPhase(Phase::cleaning);
    play(SoundPlayer::Effect::whoosh);

    std::vector<InstalledApp> apps;
    for (const RemovalRequest& request : requests) apps.push_back(request.app);
    // The quit answer can arrive after the model is gone, in which case the QPointer guard drops
    // it. requests is captured by value for the same reason.
    app().quit(apps, [guard = QPointer<UninstallerModel>(this), requests](std::vector<InstalledApp> stillRunning) {
        if (guard) guard->removeRequests(requests, std::move(stillRunning));
    });
}

void UninstallerModel::removeRequests(std::vector<RemovalRequest> requests, std::vector<InstalledApp> stillRunning) {
    // An app that did not quit stays, with all its leftovers.
    std::set<std::string> running;
    // Both sides go through cleanPath before they are compared, so a request is dropped when its
    // app's cleaned path matches one that is still running.
    for (const InstalledApp& app : stillRunning) running.insert(cleanPath(app.url));
    std::erase_if(requests, [&](const RemovalRequest& r) { return running.count(cleanPath(r.app.url)) > 0; });

    double steps = 0;
    // Each request counts its leftovers plus one for the app. Two apps with 3 and 0 leftovers give
    // 5 steps, each worth 0.2 of the bar. The max keeps the step finite when every app was still
    // running.
    for (const RemovalRequest& request : requests) steps += static_cast<double>(request.leftovers.size() + 1);
    const double step = 1.0 / std::max(steps, 1.0);

    std::vector<CleaningShow::Item> items = show() ? show()->items : std::vector<CleaningShow::Item>{};
    inBackground(
        [this, remover = app().remover(), requests, step] {
            return remover.remove(requests, [this, step](const RemovalEvent& event) {
                // Only itemRemoved events that carry a record advance the bar, each by one step.
                // The status shows the last path component of the original path.
                if (event.kind != RemovalEvent::Kind::itemRemoved || !event.record) return;
                post([this, step, name = lastComponent(event.record->original)] { progressed(step, name); });
            });
        },
        [this, items, stillRunning](RemovalReport report) {
            std::set<std::string> removed;
            for (const InstalledApp& app : report.removedApps) removed.insert(app.url);
            auto kept = std::make_shared<RemovalReport>(std::move(report));
            playOut(items, removed, PlayOut::longestPause, clock(),
                    [this, kept, stillRunning] { finish(std::move(*kept), stillRunning); });
        });
}

void UninstallerModel::progressed(double step, const std::string& name) {
    if (!show()) return;
    CleaningShow next = *show();
    // Clamped at 1.0, so events beyond the counted steps never push the bar past full.
    next.progress = std::min(next.progress + step, 1.0);
    next.status = text(name);
    setShow(std::move(next));
}

void UninstallerModel::finish(RemovalReport report, const std::vector<InstalledApp>& stillRunning) {
    setIsPurged(false);

    // Apps that went, and apps whose bundles are gone by other means, leave the list.
    std::set<std::string> gone;
    // An app counts as gone if the removal took it or if its bundle path no longer exists on disk.
    for (const InstalledApp& app : report.removedApps) gone.insert(app.url);
    for (const AppReport& r : reports_)
        if (isGone(r.app.url)) gone.insert(r.id());
    // The apps that stay lose the leftovers that went (shared ones, say),
    // and no longer share with the apps that went.
    std::set<std::string> goneNames;
    // A removed app's name leaves goneNames when any report that stays has the same name, so
    // leftovers keep sharing with that namesake.
    for (const InstalledApp& app : report.removedApps) goneNames.insert(app.name);
    for (const AppReport& r : reports_)
        if (!gone.count(r.id())) goneNames.erase(r.app.name); // a namesake stays
    bool changed = false;
    std::vector<AppReport> kept;
    for (AppReport& r : reports_) {
        if (gone.count(r.id())) {
            changed = true;
            continue;
        }
        changed |= std::erase_if(r.leftovers, [](const Leftover& item) { return isGone(item.url); }) > 0;
        for (Leftover& item : r.leftovers)
            changed |=
                std::erase_if(item.sharedWith, [&](const std::string& name) { return goneNames.count(name) > 0; }) > 0;
        kept.push_back(std::move(r));
    }
    reports_ = std::move(kept);
    if (changed) Q_EMIT reportsChanged();
    const std::size_t checkedBefore = checkedApps_.size();
    // Gone apps leave the selection and its order. If the focused app went, focus moves to the
    // last checked app still there, or to none.
    for (const std::string& id : gone) checkedApps_.erase(id);
    std::erase_if(checkOrder_, [&](const std::string& id) { return gone.count(id) > 0; });
    if (checkedApps_.size() != checkedBefore) Q_EMIT checkedAppsChanged();
    if (focusedID_ && gone.count(*focusedID_)) focusLastChecked();

    QStringList lines = failureLines(report.failures);
    for (const InstalledApp& app : stillRunning)
        lines << tr("%1 did not quit, so it was not removed.").arg(text(app.name));

    const auto removedApps = static_cast<std::int64_t>(report.removedApps.size());
    const std::int64_t freed = report.freedBytes();
    Celebration celebration;
    celebration.bytes = freed;
    celebration.failures = lines;
    // The headline counts only removed apps. A run that removed no app reports that nothing was
    // removed and plays the failure sound. Freed bytes are added only after an app went.
    if (removedApps > 0) {
        celebration.headline = tr("Sparkling clean!");
        celebration.detail = whereTheyAre(report, false);
    } else {
        celebration.headline = tr("Nothing was removed");
    }
    // The report and the celebration are set before the phase turns to done, so whatever reacts to
    // the phase finds them in place.
    setLastReport(std::move(report));
    setCelebration(std::move(celebration));
    setPhase(Phase::done);

    if (removedApps > 0) {
        play(SoundPlayer::Effect::success);
        app().addFreed(freed);
    } else {
        play(SoundPlayer::Effect::failure);
    }
}

// --- undo and delete for good --------------------------------------------------

void UninstallerModel::restoredItems(const std::vector<RemovalRecord>&, bool) { refreshReports(); }

void UninstallerModel::refreshReports() {
    // Each refresh takes a new generation. Its answer is dropped when a later refresh or a scan
    // has bumped the counter, or while a scan runs.
    const int generation = ++refreshes_;
    inBackground([paths = app().paths(), excluding = ownIdentifier()] { return Catalog::scan(paths, excluding, {}); },
                 [this, generation](std::vector<AppReport> fresh) {
                     // A scan started meanwhile brings its own list.
                     if (generation != refreshes_ || phase() == Phase::scanning) return;
                     takeIn(std::move(fresh));
                 });
}

void UninstallerModel::takeIn(std::vector<AppReport> fresh) {
    // Items of package receipts came on request; they stay while they exist.
    for (AppReport& r : fresh) {
        // Only reports whose receipts were loaded carry anything over. old is looked up in the
        // current list before that list is replaced.
        const AppReport* old = receiptsLoaded_.count(r.id()) ? report(r.id()) : nullptr;
        if (!old) continue;
        std::set<std::string> known;
        for (const Leftover& item : r.leftovers) known.insert(item.url);
        // A receipt item missing from the fresh scan is kept while its path still exists, and is
        // appended after the scanned items.
        for (const Leftover& item : old->leftovers)
            if (!known.count(item.url) && !isGone(item.url)) r.leftovers.push_back(item);
    }
    std::set<std::string> present;
    for (const AppReport& r : fresh) present.insert(r.id());
    setReports(std::move(fresh));

    const std::size_t checkedBefore = checkedApps_.size();
    // The checked ids and their order shrink to the reports still present. The signal fires only
    // when the set lost some.
    std::erase_if(checkedApps_, [&](const std::string& id) { return !present.count(id); });
    std::erase_if(checkOrder_, [&](const std::string& id) { return !present.count(id); });
    if (checkedApps_.size() != checkedBefore) Q_EMIT checkedAppsChanged();
    if (focusedID_ && !present.count(*focusedID_)) focusLastChecked();
}

} // namespace brightnook
