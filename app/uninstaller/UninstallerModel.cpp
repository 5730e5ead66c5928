// The list, filter and selection half of the Uninstaller model; the scan,
// cleaning, undo and delete for good are in UninstallerActions.cpp.
#include "app/uninstaller/UninstallerModel.h"

#include "app/toolkit/model/AppState.h"
#include "app/toolkit/model/Assign.h"
#include "app/toolkit/model/Background.h"
#include "core/foundation/DiskUsage.h"
#include "core/inventory/PackageReceipts.h"
#include "core/removal/Remover.h"

#include <algorithm>
#include <ctime>

namespace brightnook {

// Settling runs as the first task on the pool and has nothing to do on the GUI thread afterwards.
// At most four tasks run at once.
UninstallerModel::UninstallerModel(AppState& app, QObject* parent) : ReversibleToolModel(app, parent) {
    // Scans and removals are few and long; receipts may come one per focused app.
    pool_.setMaxThreadCount(4);
    // What a stopped removal left (a carrier root still holds, an info file
    // without its item) is settled first; a carrier root holds comes back
    // through the administrator prompt.
    Background::run(
        pool_, this, [remover = app.remover()] { remover.settle(); }, [] {});
}

// Waiting here, in the destructor body, lets every pool task that captured this finish before any
// member is destroyed.
UninstallerModel::~UninstallerModel() { pool_.waitForDone(); }

// Passes 1 as the third argument of SoundPlayer::play, where the scan tick passes 0.6.
void UninstallerModel::play(SoundPlayer::Effect effect, float rate) const { app().sounds().play(effect, rate, 1); }

// --- stored state --------------------------------------------------------------

void UninstallerModel::setFilter(AppFilter filter) {
    if (assign(filter_, filter)) Q_EMIT filterChanged();
}

void UninstallerModel::setSort(AppSort sort) {
    if (assign(sort_, sort)) Q_EMIT sortChanged();
}

void UninstallerModel::setSearch(const QString& search) {
    if (assign(search_, search)) Q_EMIT searchChanged();
}

void UninstallerModel::setFocusedID(std::optional<std::string> id) {
    if (assign(focusedID_, std::move(id))) Q_EMIT focusedIDChanged();
}

void UninstallerModel::setHeldUpFolders(int count) {
    if (assign(heldUpFolders_, count)) Q_EMIT heldUpFoldersChanged();
}

void UninstallerModel::setReports(std::vector<AppReport> reports) {
    if (assign(reports_, std::move(reports))) Q_EMIT reportsChanged();
}

// --- queries -------------------------------------------------------------------

const AppReport* UninstallerModel::report(const std::string& id) const {
    // A linear search by id. The pointer points into reports_ and stays good only until the list
    // is replaced.
    const auto it = std::find_if(reports_.begin(), reports_.end(), [&](const AppReport& r) { return r.id() == id; });
    return it == reports_.end() ? nullptr : &*it;
}

const AppReport* UninstallerModel::focusedReport() const { return focusedID_ ? report(*focusedID_) : nullptr; }

std::vector<AppReport> UninstallerModel::visibleReports() const {
    // Reads the clock on every call and hands it to AppListing along with the filter, the search
    // and the sort.
    return AppListing::visible(reports_, filter_, search_, sort_, std::time(nullptr));
}

int UninstallerModel::count(AppFilter filter) const {
    // The clock is read once, so every report is tested against the same moment.
    const std::int64_t now = std::time(nullptr);
    return static_cast<int>(std::count_if(reports_.begin(), reports_.end(),
                                          [&](const AppReport& r) { return AppListing::passes(r, filter, now); }));
}

std::string UninstallerModel::choiceKey(const AppReport& report, const Leftover& item) {
    return report.id() + '\n' + item.url;
}

bool UninstallerModel::isChosen(const Leftover& item, const AppReport& report) const {
    const auto it = leftoverChoices_.find(choiceKey(report, item));
    // A stored choice wins even when it equals the default. Only leftovers that were never touched
    // fall back to isSelectedByDefault.
    return it != leftoverChoices_.end() ? it->second : item.isSelectedByDefault();
}

std::vector<Leftover> UninstallerModel::chosenLeftovers(const AppReport& report) const {
    std::vector<Leftover> chosen;
    for (const Leftover& item : report.leftovers)
        if (isChosen(item, report)) chosen.push_back(item);
    return chosen;
}

std::int64_t UninstallerModel::removalSize(const AppReport& report) const {
    // The app's own size plus each chosen leftover: a 100 MB app with chosen leftovers of 20 MB
    // and an unchosen one of 5 MB gives 120 MB.
    std::int64_t total = report.appSize;
    for (const Leftover& item : report.leftovers)
        if (isChosen(item, report)) total += item.size;
    return total;
}

std::vector<AppReport> UninstallerModel::checkedReports() const {
    std::vector<AppReport> checked;
    for (const AppReport& r : reports_)
        if (checkedApps_.count(r.id())) checked.push_back(r);
    return checked;
}

std::int64_t UninstallerModel::checkedSize() const {
    std::int64_t total = 0;
    for (const AppReport& r : reports_)
        if (checkedApps_.count(r.id())) total += removalSize(r);
    return total;
}

int UninstallerModel::checkedItemCount() const {
    // One for each checked app plus one for each chosen leftover, the same count a removal uses
    // for its steps: apps with 3 and 0 chosen leftovers give 5.
    int total = 0;
    for (const AppReport& r : reports_) {
        if (!checkedApps_.count(r.id())) continue;
        total += 1;
        for (const Leftover& item : r.leftovers)
            if (isChosen(item, r)) ++total;
    }
    return total;
}

bool UninstallerModel::checkedNeedPassword() const {
    // Only the engine's test is used; nothing runs.
    const Remover remover = app().remover();
    for (const AppReport& r : reports_) {
        if (!checkedApps_.count(r.id())) continue;
        // Stops at the first checked app or chosen leftover whose path needs privileges.
        if (remover.needsPrivileges(r.app.url)) return true;
        for (const Leftover& item : r.leftovers)
            if (isChosen(item, r) && remover.needsPrivileges(item.url)) return true;
    }
    return false;
}

std::vector<InstalledApp> UninstallerModel::checkedRunning() const {
    std::vector<InstalledApp> running;
    for (const AppReport& r : reports_)
        if (checkedApps_.count(r.id()) && app().isRunning(r.app)) running.push_back(r.app);
    return running;
}

// --- selection -----------------------------------------------------------------

void UninstallerModel::focusLastChecked() {
    // Focuses the most recently checked app still in the order, or nothing when none is checked;
    // receipts then load for it.
    setFocusedID(checkOrder_.empty() ? std::nullopt : std::optional<std::string>(checkOrder_.back()));
    loadReceiptsForFocused();
}

void UninstallerModel::toggle(const AppReport& report) {
    const std::string& id = report.id();
    if (checkedApps_.count(id)) {
        checkedApps_.erase(id);
        // Erase-remove keeps the id out of checkOrder_, so the order matches the set.
        checkOrder_.erase(std::remove(checkOrder_.begin(), checkOrder_.end(), id), checkOrder_.end());
        Q_EMIT checkedAppsChanged();
        // Focus moves only when the unchecked app was the focused one.
        if (focusedID_ == id) focusLastChecked();
        play(SoundPlayer::Effect::deselect);
    } else {
        check(report);
        play(SoundPlayer::Effect::select);
    }
}

void UninstallerModel::check(const AppReport& report) {
    const std::string& id = report.id();
    // insert reports false for an id that is already checked, so checkOrder_ never holds
    // duplicates and no signal fires. The app is focused either way.
    if (checkedApps_.insert(id).second) {
        checkOrder_.push_back(id);
        Q_EMIT checkedAppsChanged();
    }
    setFocusedID(id);
    loadReceiptsForFocused();
}

void UninstallerModel::focus(const AppReport& report) {
    setFocusedID(report.id());
    loadReceiptsForFocused();
}

void UninstallerModel::setChosen(bool chosen, const Leftover& item, const AppReport& report) {
    // try_emplace adds the key if it is absent. The signal fires for a new key or a changed value,
    // while the sound plays on every call.
    const auto [entry, added] = leftoverChoices_.try_emplace(choiceKey(report, item), chosen);
    if (added || entry->second != chosen) {
        entry->second = chosen;
        Q_EMIT leftoverChoicesChanged();
    }
    play(chosen ? SoundPlayer::Effect::select : SoundPlayer::Effect::deselect);
}

void UninstallerModel::loadReceiptsForFocused() {
    const AppReport* focused = focusedReport();
    if (!focused) return;
    // Noted before any work starts, so a second call while loading does nothing.
    if (!receiptsLoaded_.insert(focused->id()).second) return;
    inBackground(
        [app = focused->app, paths = this->app().paths()] {
            // Runs on the pool with its own copy of the app. Each item's size is measured there,
            // not on the GUI thread.
            std::vector<Leftover> items = PackageReceipts::items(app, paths);
            for (Leftover& item : items) item.size = DiskUsage::measure(item.url).size;
            return items;
        },
        [this, id = focused->id()](std::vector<Leftover> items) {
            // The report is found again by id, not by pointer, because the list may have been
            // replaced in the meantime. Empty results change nothing.
            if (!items.empty()) add(std::move(items), id);
        });
}

void UninstallerModel::add(std::vector<Leftover> items, const std::string& id) {
    const auto it = std::find_if(reports_.begin(), reports_.end(), [&](const AppReport& r) { return r.id() == id; });
    if (it == reports_.end()) return; // a new scan replaced the list meanwhile
    std::set<std::string> known;
    for (const Leftover& item : it->leftovers) known.insert(item.url);
    bool grew = false;
    for (Leftover& item : items) {
        // A path already in the report, or repeated within items, is added once. reportsChanged
        // fires only if something was added.
        if (!known.insert(item.url).second) continue;
        it->leftovers.push_back(std::move(item));
        grew = true;
    }
    if (grew) Q_EMIT reportsChanged();
}

} // namespace brightnook
