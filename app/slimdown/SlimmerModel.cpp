// The plans, lists, selection and scan of the Slim Down model; slimming and
// restoring are in SlimmerRun.cpp.
#include "app/slimdown/SlimmerModel.h"

#include "app/toolkit/look/Icons.h"
#include "app/toolkit/model/AppState.h"
#include "app/toolkit/model/Assign.h"
#include "core/foundation/Patience.h"
#include "core/inventory/AppScanner.h"
#include "core/platform/MainBundle.h"
#include "core/platform/Unicode.h"

#include <unistd.h>

#include <algorithm>

namespace brightnook {
namespace {

// How deep below each application folder a scan looks, as AppScanner::scan does.
constexpr int appScanDepth = 4;

} // namespace

SlimmerModel::SlimmerModel(AppState& app, QObject* parent) : ToolModel(app, parent) {
    // What a slimming or a restore stopped halfway left behind is settled
    // before Slim Down offers anything.
    // Apps it finds slimmed by a run that was cut short count now.
    if (const std::int64_t found = slimmer().settlePending()) app.addFreed(found);
    history_ = SlimHistory(app.paths()).load();
    known_ = history_;
    // One plan, one copy or one restore at a time; a plan the watchdog gave
    // up on may still be walking beside the next.
    pool_.setMaxThreadCount(2);
}

SlimmerModel::~SlimmerModel() { pool_.waitForDone(); }

void SlimmerModel::play(SoundPlayer::Effect effect, float rate) const { app().sounds().play(effect, rate, 1); }

void SlimmerModel::setEnvironment(Environment environment) { environment_ = std::move(environment); }

Slimmer SlimmerModel::slimmer() const {
    SlimmerEnvironment engine;
    if (environment_.engine) {
        engine = *environment_.engine;
    } else {
        engine.canWrite = app().canWrite();
        // Behind the system's prompt the helper runs as the program pkexec
        // names, so that the prompt says what runs.
        if (dynamic_cast<const AdministratorPrompt*>(app().privileged().get()))
            engine.promptTool = AdministratorPrompt::defaultExecutable;
    }
    return Slimmer(app().paths(), app().privileged(), std::move(engine));
}

// --- stored state --------------------------------------------------------------

void SlimmerModel::setRestoringID(std::optional<std::string> id) {
    if (!assign(restoringID_, std::move(id))) return;
    setIsRestoring(restoringID_.has_value());
    Q_EMIT restoringIDChanged();
}

void SlimmerModel::setRestoreError(std::optional<QString> line) {
    if (assign(restoreError_, std::move(line))) Q_EMIT restoreErrorChanged();
}

void SlimmerModel::setCheckedApps(std::set<std::string> ids) {
    if (assign(checkedApps_, std::move(ids))) Q_EMIT checkedAppsChanged();
}

void SlimmerModel::setPlans(std::vector<SlimPlan> plans) {
    if (assign(plans_, std::move(plans))) Q_EMIT plansChanged();
}

void SlimmerModel::setHistory(std::vector<SlimRecord> history) {
    for (const SlimRecord& record : history)
        if (std::find(known_.begin(), known_.end(), record) == known_.end()) known_.push_back(record);
    if (assign(history_, std::move(history))) Q_EMIT historyChanged();
}

void SlimmerModel::saveHistory() const {
    // The list goes to the file whole, without what another window of the
    // app recorded meanwhile being lost: a record of the file that this model
    // never held stays while its original is there; steps under way stay.
    const auto held = [this](const SlimRecord& record) {
        return std::find(known_.begin(), known_.end(), record) != known_.end();
    };
    SlimHistory(app().paths()).update([&](std::vector<SlimRecord>& entries) {
        std::vector<SlimRecord> kept = history_;
        for (const SlimRecord& entry : entries) {
            if (std::find(kept.begin(), kept.end(), entry) != kept.end()) continue;
            if (entry.pending || (!held(entry) && ::access(entry.backup.c_str(), F_OK) == 0)) kept.push_back(entry);
        }
        entries = std::move(kept);
    });
}

// --- derived lists ---------------------------------------------------------------

std::vector<SlimPlan> SlimmerModel::candidates() const {
    std::vector<SlimPlan> list;
    for (const SlimPlan& plan : plans_)
        if (!plan.blocker) list.push_back(plan);
    std::stable_sort(list.begin(), list.end(),
                     [](const SlimPlan& a, const SlimPlan& b) { return a.estimatedSavings() > b.estimatedSavings(); });
    return list;
}

std::vector<SlimPlan> SlimmerModel::excluded() const {
    std::vector<SlimPlan> list;
    for (const SlimPlan& plan : plans_)
        if (plan.blocker && *plan.blocker != SlimBlocker::nothingToRemove) list.push_back(plan);
    std::stable_sort(list.begin(), list.end(), [](const SlimPlan& a, const SlimPlan& b) {
        return platform::naturalCompare(a.app.name, b.app.name) < 0;
    });
    return list;
}

std::vector<SlimPlan> SlimmerModel::checkedPlans() const {
    std::vector<SlimPlan> list = candidates();
    std::erase_if(list, [this](const SlimPlan& plan) { return !isChecked(plan.id()); });
    return list;
}

std::vector<SlimPlan> SlimmerModel::checkedHosts() const {
    std::vector<SlimPlan> list = checkedPlans();
    std::erase_if(list, [](const SlimPlan& plan) { return !plan.hostsPlugins; });
    return list;
}

// --- selection -------------------------------------------------------------------

void SlimmerModel::selectAll() {
    std::set<std::string> ids;
    for (const SlimPlan& plan : candidates())
        if (!plan.hostsPlugins) ids.insert(plan.id());
    setCheckedApps(std::move(ids));
    play(SoundPlayer::Effect::select);
}

void SlimmerModel::toggle(const SlimPlan& plan) {
    std::set<std::string> ids = checkedApps_;
    if (ids.erase(plan.id())) {
        setCheckedApps(std::move(ids));
        play(SoundPlayer::Effect::deselect);
    } else {
        ids.insert(plan.id());
        setCheckedApps(std::move(ids));
        play(SoundPlayer::Effect::select);
    }
}

// --- scan ------------------------------------------------------------------------

void SlimmerModel::startScan() {
    if (phase() == Phase::scanning) return;
    play(SoundPlayer::Effect::scan);

    // The hero comes in fresh: no ring or icon of the scan before.
    setScanning(0, {}, {});
    setPhase(Phase::scanning);
    setPlans({});
    setCheckedApps({});

    ++scans_;
    if (parade_) parade_->deleteLater();
    parade_ = new ScanParade(
        [guard = QPointer<SlimmerModel>(this)](const InstalledApp& app, double progress) {
            if (guard) guard->setScanning(progress, QString::fromStdString(app.name), Icons::icon(app.url));
        },
        clock(), [this](float rate) { app().sounds().play(SoundPlayer::Effect::tick, rate, 0.6f); }, this);

    Patience::startOver();
    // Read here, on the GUI thread, like every preference.
    const std::set<std::string> rosetta = slimmer().appsOpenedWithRosetta();
    inBackground(
        [paths = app().paths(), own = ownIdentifier()] {
            // As AppScanner::scan does, keeping the bundles found apart from those read.
            const std::vector<std::string> bundles = AppScanner::findApps(paths.applicationRoots, appScanDepth);
            std::vector<InstalledApp> apps = AppScanner::readAll(bundles);
            AppScanner::sortByName(apps);
            Found found;
            found.any = !bundles.empty();
            found.anyRead = !apps.empty();
            std::set<std::string> read;
            for (const InstalledApp& app : apps) read.insert(app.url);
            for (const std::string& bundle : bundles)
                if (!read.count(bundle)) found.unread.push_back(bundle);
            std::erase_if(apps, [&](const InstalledApp& app) {
                return !app.isUniversal() || (!own.empty() && app.bundleID == own);
            });
            return std::make_pair(std::move(apps), std::move(found));
        },
        [this, rosetta](std::pair<std::vector<InstalledApp>, Found> scan) {
            auto& [apps, found] = scan;
            scanFinds_ = std::move(found);
            if (parade_) parade_->line.insert(parade_->line.end(), apps.begin(), apps.end());
            auto shared = std::make_shared<std::vector<InstalledApp>>(std::move(apps));
            // Each plan runs with the Rosetta set the scan started with.
            rosetta_ = rosetta;
            planNext(shared, 0, std::make_shared<std::vector<SlimPlan>>());
        });
}

void SlimmerModel::planNext(std::shared_ptr<std::vector<InstalledApp>> apps, std::size_t index,
                            std::shared_ptr<std::vector<SlimPlan>> planned) {
    if (parade_) {
        parade_->done = static_cast<int>(index);
        parade_->total = std::max(static_cast<int>(apps->size()), 1);
    }
    if (index >= apps->size()) {
        Patience::keepRecord(app().paths());
        scanned(std::move(*planned));
        return;
    }
    const InstalledApp& next = (*apps)[index];
    inBackground(
        [engine = slimmer(), next, rosetta = rosetta_] {
            return Patience::run(next.url, planLimit, [engine, next, rosetta](Patience& patience) {
                return engine.plan(next, rosetta, [&patience] { patience.beat(); });
            });
        },
        [this, apps, index, planned](std::optional<SlimPlan> plan) {
            // A plan the watchdog gave up on is left out; its path is on the held-up list.
            if (plan) planned->push_back(std::move(*plan));
            planNext(apps, index + 1, planned);
        });
}

std::string SlimmerModel::ownIdentifier() {
    const auto info = platform::mainBundle().info;
    const auto it = info.find("CFBundleIdentifier");
    return it != info.end() ? it->second : std::string();
}

void SlimmerModel::replan(const std::string& path) {
    // A scan under way lists the app itself.
    if (phase() == Phase::scanning) return;
    const int scan = scans_;
    inBackground(
        [engine = slimmer(), path, rosetta = slimmer().appsOpenedWithRosetta(),
         own = ownIdentifier()]() -> std::optional<SlimPlan> {
            // Read and planned as a scan reads and plans it.
            const std::vector<InstalledApp> read = AppScanner::readAll({path});
            if (read.empty() || !read.front().isUniversal() || (!own.empty() && read.front().bundleID == own))
                return std::nullopt;
            return Patience::run(read.front().url, planLimit,
                                 [engine, app = read.front(), rosetta](Patience& patience) {
                                     return engine.plan(app, rosetta, [&patience] { patience.beat(); });
                                 });
        },
        [this, scan, path](std::optional<SlimPlan> plan) {
            if (!plan || scan != scans_ || phase() == Phase::scanning) return;
            std::vector<SlimPlan> plans = plans_;
            std::erase_if(plans, [&](const SlimPlan& p) { return p.id() == plan->id(); });
            const auto at = std::find_if(plans.begin(), plans.end(), [&](const SlimPlan& p) {
                return platform::naturalCompare(plan->app.name, p.app.name) < 0;
            });
            plans.insert(at, std::move(*plan));
            Found found = scanFound_;
            found.any = found.anyRead = true;
            std::erase(found.unread, path);
            const bool foundChanged = assign(scanFound_, std::move(found));
            if (assign(plans_, std::move(plans)) || foundChanged) Q_EMIT plansChanged();
        });
}

void SlimmerModel::scanned(std::vector<SlimPlan> plans) {
    auto show = [this, plans = std::make_shared<std::vector<SlimPlan>>(std::move(plans))] {
        // Whether any app was found, or read, changes what an empty list says.
        const bool foundChanged = assign(scanFound_, scanFinds_);
        if (assign(plans_, std::move(*plans)) || foundChanged) Q_EMIT plansChanged();
        setPhase(Phase::results);
        if (parade_) parade_->deleteLater();
    };
    // The scanning screen lasts at least the parade's minimum time.
    if (parade_)
        parade_->finish(show);
    else
        show();
}

} // namespace brightnook
