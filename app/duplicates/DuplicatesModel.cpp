/*
 * Holds one search's duplicate groups together with the filter, sort, search text and size floor,
 * the set of checked copy ids and the focused group, and works out the visible list and the totals
 * from them. Setters emit their signal only when assign reports a change. startScan runs the
 * finder on the pool: progress reports and the result come back on the GUI thread, tagged with a
 * generation that stopScan or a newer search bumps so that stale work is dropped. clean hands the
 * checked copies to DuplicateRemover, and finish takes what left out of the groups. restoredItems
 * rebuilds the list from the snapshot taken before cleaning.
 */
#include "app/duplicates/DuplicatesModel.h"

#include "app/toolkit/look/Icons.h"
#include "app/toolkit/look/Thumbnails.h"
#include "app/toolkit/model/AppState.h"
#include "app/toolkit/model/Assign.h"
#include "app/toolkit/model/Format.h"
#include "core/foundation/Patience.h"
#include "core/foundation/SystemPaths.h"
#include "core/platform/Unicode.h"

#include <QFile>
#include <QPixmap>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace brightnook {
namespace {

QString text(const std::string& raw) { return QFile::decodeName(QByteArray::fromStdString(raw)); }

// Gone from its place: nothing at all there any more.
bool isGone(const std::string& path) {
    // lstat does not follow links, so a dangling link still counts as present. Errors other than
    // ENOENT or ENOTDIR, such as a permission error, also do not count as gone.
    struct stat info {};
    return ::lstat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// The copy as it stands now, when it is the very file the search read and
// its content cannot have changed: the same file (device and inode), size and
// modification time. A trip to the Trash and back moves its change time (and
// may its link count), which alone would make it "changed after the search".
DuplicateFile restamped(DuplicateFile file) {
    struct stat info {};
    // A copy with no stamp, one that is missing, or one that is not a regular file comes back
    // unchanged.
    if (!file.stamp || ::lstat(file.url.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return file;
    FileStamp& stamp = *file.stamp;
    // If the device, inode, size or modification time differs, the old stamp stays, so a later
    // cleaning still sees the file as changed.
    if (static_cast<std::uint64_t>(info.st_dev) != stamp.device ||
        static_cast<std::uint64_t>(info.st_ino) != stamp.inode || info.st_size != stamp.size ||
        info.st_mtim.tv_sec != stamp.modifiedSeconds || info.st_mtim.tv_nsec != stamp.modifiedNanoseconds)
        return file;
    // Only the change time and the link count are refreshed.
    stamp.changedSeconds = info.st_ctim.tv_sec;
    stamp.changedNanoseconds = info.st_ctim.tv_nsec;
    stamp.links = static_cast<std::uint64_t>(info.st_nlink);
    return file;
}

// `groups` with only the copies `keep` accepts; a group left with fewer than
// two copies goes, one that keeps two or more keeps its id, its first
// remaining copy now its keeper.
template <class Keep>
std::vector<DuplicateGroup> retained(const std::vector<DuplicateGroup>& groups, Keep keep) {
    // Example: a group of three that loses one copy keeps two copies and its id, and the first
    // survivor becomes the keeper; a group of two that loses one is dropped.
    std::vector<DuplicateGroup> result;
    for (const DuplicateGroup& group : groups) {
        DuplicateGroup next{group.id, {}};
        for (const DuplicateFile& file : group.files)
            if (keep(file)) next.files.push_back(file);
        if (next.files.size() > 1) result.push_back(std::move(next));
    }
    return result;
}

} // namespace

std::string_view rawValue(DuplicateSort sort) {
    switch (sort) {
        case DuplicateSort::space:
            return "space";
        case DuplicateSort::size:
            return "size";
        case DuplicateSort::name:
            return "name";
    }
    // Reached only for a value that none of the cases names.
    return "space";
}

std::optional<DuplicateSort> duplicateSortFromRawValue(std::string_view raw) {
    // An unknown string gives nullopt and no fallback sort.
    for (DuplicateSort sort : allDuplicateSorts)
        if (rawValue(sort) == raw) return sort;
    return std::nullopt;
}

DuplicatesModel::DuplicatesModel(AppState& app, QObject* parent) : ReversibleToolModel(app, parent) {}

DuplicatesModel::~DuplicatesModel() {
    // A search still under way stops at its next safe point; the pool then waits for it.
    if (cancellation_) cancellation_->cancel();
}

// Every effect is played at volume 1.
void DuplicatesModel::play(SoundPlayer::Effect effect, float rate) const { app().sounds().play(effect, rate, 1); }

// --- stored state ----------------------------------------------------------------

void DuplicatesModel::setGroups(std::vector<DuplicateGroup> groups) {
    if (assign(groups_, std::move(groups))) Q_EMIT groupsChanged();
}

void DuplicatesModel::setFilter(std::optional<FileKind> filter) {
    if (assign(filter_, filter)) Q_EMIT filterChanged();
}

void DuplicatesModel::setSort(DuplicateSort sort) {
    if (assign(sort_, sort)) Q_EMIT sortChanged();
}

void DuplicatesModel::setSearch(const QString& search) {
    if (assign(search_, search)) Q_EMIT searchChanged();
}

void DuplicatesModel::setMinimumSize(std::int64_t bytes) {
    // The pruning and checkedChanged run even when the floor did not change. Raising the floor to
    // 1 MB drops the checks on a 500 KB group's copies, and lowering the floor again does not
    // restore them.
    if (assign(minimumSize_, bytes)) Q_EMIT minimumSizeChanged();
    // Copies of the groups now below the floor leave the selection, for good.
    std::set<std::string> listed;
    for (const DuplicateGroup& group : groups_)
        if (group.size() >= minimumSize_)
            for (const DuplicateFile& file : group.files) listed.insert(file.id());
    std::erase_if(checked_, [&](const std::string& path) { return !listed.count(path); });
    checkedEdited();
}

void DuplicatesModel::setFocusedID(std::optional<std::string> id) {
    if (assign(focusedID_, std::move(id))) Q_EMIT focusedIDChanged();
}

const DuplicateGroup* DuplicatesModel::group(const std::string& id) const {
    // This is a linear search, and the pointer points into groups_, so it is valid only until
    // setGroups replaces the list.
    const auto found =
        std::find_if(groups_.begin(), groups_.end(), [&](const DuplicateGroup& group) { return group.id == id; });
    return found == groups_.end() ? nullptr : &*found;
}

const DuplicateGroup* DuplicatesModel::focusedGroup() const { return focusedID_ ? group(*focusedID_) : nullptr; }

void DuplicatesModel::dismissHeldUp() { setHeldUpFolders(0); }

void DuplicatesModel::setHeldUpFolders(int count) {
    if (assign(heldUpFolders_, count)) Q_EMIT heldUpFoldersChanged();
}

void DuplicatesModel::checkedEdited() { Q_EMIT checkedChanged(); }

// --- derived lists and figures -------------------------------------------------------

std::int64_t DuplicatesModel::extraSpace(const DuplicateGroup& group) {
    std::int64_t total = 0;
    // The keeper at index 0 is never counted.
    for (std::size_t i = 1; i < group.files.size(); ++i) total += group.files[i].reclaimable;
    return total;
}

double DuplicatesModel::progress(const DuplicateStage& stage, std::int64_t used) {
    double candidate = 0;
    if (const auto* looking = std::get_if<DuplicateLooking>(&stage)) {
        // Bytes looked at as a share of the home volume's used space fill the first 0.35. For
        // example, 20 GB of 100 GB used gives 0.2 × 0.35 = 0.07.
        const double share = static_cast<double>(looking->bytes) / static_cast<double>(std::max<std::int64_t>(used, 1));
        candidate = std::min(share, 1.0) * 0.35;
    } else if (const auto* comparing = std::get_if<DuplicateComparing>(&stage)) {
        // Comparing fills 0.35 to 1.0; 50 of 200 done gives 0.25 × 0.65 + 0.35 = 0.5125. Both
        // divisors are clamped to at least 1, and any other stage gives 0.
        candidate = static_cast<double>(comparing->done) * 0.65 /
                static_cast<double>(std::max<std::int64_t>(comparing->total, 1)) +
            0.35;
    }
    return std::min(candidate, 1.0);
}

std::vector<const DuplicateGroup*> DuplicatesModel::visibleOrder() const {
    std::vector<const DuplicateGroup*> kept;
    for (const DuplicateGroup& group : groups_) {
        // The filters are the size floor, the keeper's kind, and the search text, which matches
        // when any copy's path contains it, ignoring case.
        if (group.size() < minimumSize_) continue;
        if (filter_ && FileKinds::of(group.keeper().name()) != *filter_) continue;
        if (!search_.isEmpty() && std::none_of(group.files.begin(), group.files.end(), [&](const DuplicateFile& file) {
                return text(file.url).contains(search_, Qt::CaseInsensitive);
            }))
            continue;
        kept.push_back(&group);
    }
    switch (sort_) {
        case DuplicateSort::space: {
            // Each group's extra space is computed once, not again in every comparison; the sort
            // is stable, so ties keep their order from groups_.
            std::vector<std::pair<std::int64_t, const DuplicateGroup*>> keyed;
            for (const DuplicateGroup* group : kept) keyed.emplace_back(extraSpace(*group), group);
            std::stable_sort(keyed.begin(), keyed.end(),
                             [](const auto& a, const auto& b) { return a.first > b.first; });
            for (std::size_t i = 0; i < keyed.size(); ++i) kept[i] = keyed[i].second;
            break;
        }
        case DuplicateSort::size:
            std::stable_sort(kept.begin(), kept.end(),
                             [](const DuplicateGroup* a, const DuplicateGroup* b) { return a->size() > b->size(); });
            break;
        case DuplicateSort::name:
            // The file manager's order: case ignored, digit runs compared as numbers.
            std::stable_sort(kept.begin(), kept.end(), [](const DuplicateGroup* a, const DuplicateGroup* b) {
                return platform::naturalCompare(a->keeper().name(), b->keeper().name()) < 0;
            });
            break;
    }
    return kept;
}

std::vector<DuplicateGroup> DuplicatesModel::visibleGroups() const {
    const std::vector<const DuplicateGroup*> kept = visibleOrder();
    std::vector<DuplicateGroup> result;
    result.reserve(kept.size());
    // These are copies, so the list's snapshot outlives any later setGroups.
    for (const DuplicateGroup* group : kept) result.push_back(*group);
    return result;
}

DuplicatesModel::CheckedSummary DuplicatesModel::checkedSummary(std::size_t firstCount) const {
    CheckedSummary summary;
    if (checked_.empty()) return summary;
    // Walks every group, visible or not, in groups_ order; `first` takes the paths of at most
    // firstCount checked copies.
    for (const DuplicateGroup& group : groups_)
        for (const DuplicateFile& file : group.files) {
            if (!checked_.count(file.id())) continue;
            ++summary.count;
            summary.bytes += file.reclaimable;
            if (summary.first.size() < firstCount) summary.first.push_back(file.url);
        }
    return summary;
}

std::int64_t DuplicatesModel::totalPotential() const {
    std::int64_t total = 0;
    for (const DuplicateGroup& group : groups_)
        if (group.size() >= minimumSize_) total += extraSpace(group);
    return total;
}

std::vector<DuplicateRemover::Choice> DuplicatesModel::choices() const {
    std::vector<DuplicateRemover::Choice> result;
    if (checked_.empty()) return result;
    for (const DuplicateGroup& group : groups_) {
        // Only a group with a checked copy is copied.
        std::vector<DuplicateFile> files;
        for (const DuplicateFile& file : group.files)
            if (checked_.count(file.id())) files.push_back(file);
        // Each choice carries the whole group along with its checked copies, in groups_ order.
        if (!files.empty()) result.push_back(DuplicateRemover::Choice{group, std::move(files)});
    }
    return result;
}

std::vector<DuplicateFile> DuplicatesModel::checkedFiles() const {
    std::vector<DuplicateFile> result;
    for (DuplicateRemover::Choice& choice : choices())
        for (DuplicateFile& file : choice.files) result.push_back(std::move(file));
    return result;
}

bool DuplicatesModel::checkedInProjects() const {
    if (checked_.empty()) return false;
    for (const DuplicateGroup& group : groups_)
        for (const DuplicateFile& file : group.files)
            if (file.project && checked_.count(file.id())) return true;
    return false;
}

std::int64_t DuplicatesModel::checkedBytes() const {
    std::int64_t total = 0;
    for (const DuplicateFile& file : checkedFiles()) total += file.reclaimable;
    return total;
}

int DuplicatesModel::checkedCount(const DuplicateGroup& group) const {
    return static_cast<int>(std::count_if(group.files.begin(), group.files.end(),
                                          [&](const DuplicateFile& file) { return checked_.count(file.id()) > 0; }));
}

bool DuplicatesModel::canCheck(const DuplicateFile& file, const DuplicateGroup& group) const {
    if (checked_.count(file.id())) return true;
    // A copy can be checked only if at least one other copy stays unchecked. With 3 copies and 1
    // checked, 2 are unchecked, so it can; with 2 checked, only 1 is unchecked, so it cannot.
    const auto unchecked = static_cast<int>(group.files.size()) - checkedCount(group);
    return unchecked > 1;
}

// --- selection actions ---------------------------------------------------------------

void DuplicatesModel::toggle(const DuplicateGroup& group) {
    setFocusedID(group.id);
    // When nothing is checked, the group's suggested copies are checked, or every copy after the
    // keeper if there is no suggestion. When anything is checked, all of the group's copies are
    // unchecked.
    if (checkedCount(group) == 0) {
        std::vector<DuplicateFile> targets = group.suggested();
        if (targets.empty() && group.files.size() > 1) targets.assign(group.files.begin() + 1, group.files.end());
        for (const DuplicateFile& file : targets) checked_.insert(file.id());
        checkedEdited();
        play(SoundPlayer::Effect::select);
        return;
    }
    for (const DuplicateFile& file : group.files) checked_.erase(file.id());
    checkedEdited();
    play(SoundPlayer::Effect::deselect);
}

void DuplicatesModel::toggle(const DuplicateFile& file, const DuplicateGroup& group) {
    setFocusedID(group.id);
    // Unchecking always succeeds. Checking is refused without a sound when it would leave the
    // group no unchecked copy.
    if (checked_.erase(file.id()) > 0) {
        checkedEdited();
        play(SoundPlayer::Effect::deselect);
        return;
    }
    if (!canCheck(file, group)) return;
    checked_.insert(file.id());
    checkedEdited();
    play(SoundPlayer::Effect::select);
}

void DuplicatesModel::keepOnly(const DuplicateFile& file, const DuplicateGroup& group) {
    setFocusedID(group.id);
    checked_.erase(file.id());
    // Every other copy is checked, including the keeper at index 0 when `file` is not the keeper.
    for (const DuplicateFile& other : group.files)
        if (other.id() != file.id()) checked_.insert(other.id());
    checkedEdited();
    play(SoundPlayer::Effect::select);
}

void DuplicatesModel::selectSuggested() {
    const std::vector<const DuplicateGroup*> visible = visibleOrder();
    std::vector<const std::string*> paths;
    for (const DuplicateGroup* group : visible)
        for (std::size_t i = 1; i < group->files.size(); ++i)
            if (!group->files[i].project) paths.push_back(&group->files[i].id());
    if (paths.empty()) return;
    for (const std::string* path : paths) checked_.insert(*path);
    const std::optional<std::string> first =
        focusedID_ || visible.empty() ? std::nullopt : std::optional<std::string>(visible.front()->id);
    checkedEdited();
    if (first) setFocusedID(first);
    play(SoundPlayer::Effect::select);
}

// --- search ------------------------------------------------------------------------------

void DuplicatesModel::startScan() {
    // A search starts only from the welcome or results phase and never while an action runs. It
    // clears the results, the checks and the focus before launching.
    if (phase() != Phase::welcome && phase() != Phase::results) return;
    if (isActing()) return;
    play(SoundPlayer::Effect::scan);

    setPhase(Phase::scanning);
    setScanning(0, {}, {});
    setHeldUpFolders(0);
    setGroups({});
    checked_.clear();
    checkedEdited();
    setFocusedID(std::nullopt);

    const SystemPaths paths = app().paths();
    std::int64_t used = 1;
    // Bytes used on the home volume, at least 1, are the denominator for progress while looking.
    if (const auto space = app().volumeSpace(paths.home)) used = std::max<std::int64_t>(space->total - space->free, 1);
    auto pacer = std::make_shared<Pacer>(reportInterval, environment_.pacerClock);
    const double started = clock()->now();
    // Each search gets a new generation; any report or result whose generation no longer equals
    // scans_ is dropped.
    const std::uint64_t generation = ++scans_;
    if (cancellation_) cancellation_->cancel();
    cancellation_ = std::make_shared<Cancellation>();

    auto find = environment_.find;
    // environment_.find can replace the search; otherwise a DuplicateFinder with searchFloor runs.
    if (!find)
        find = [](const SystemPaths& paths, const DuplicateFinder::ProgressFunction& progress, Cancellation& cancel) {
            return DuplicateFinder(paths, searchFloor).find(std::nullopt, progress, &cancel);
        };
    Background::run(
        pool_, this,
        [find, paths, pacer, used, generation, cancellation = cancellation_, back = back_, this] {
            // Reports come from the finder's threads: past the pacer, each one hops to the GUI thread.
            const DuplicateFinder::ProgressFunction progress = [pacer, used, generation, back,
                                                                this](const DuplicateStage& stage) {
                // The pacer thins the reports, and the generation is checked again on the GUI
                // thread, because a newer search may have started by the time the report arrives.
                if (!pacer->allow()) return;
                back.post([this, stage, used, generation] {
                    if (generation == scans_) report(stage, used);
                });
            };
            return find(paths, progress, *cancellation);
        },
        [this, generation, started](std::vector<DuplicateGroup> groups) {
            if (generation != scans_) return;
            // The scanning screen lasts at least the minimum time.
            const double wait = std::max(0.0, minimumScanTime - (clock()->now() - started));
            // The groups are held in a shared pointer so the delayed callable can move them out.
            auto found = std::make_shared<std::vector<DuplicateGroup>>(std::move(groups));
            clock()->after(wait, this, [this, generation, found] { scanned(generation, std::move(*found)); });
        });
}

void DuplicatesModel::scanned(std::uint64_t generation, std::vector<DuplicateGroup> groups) {
    // The generation and the phase are checked again because stopScan or a new search may have run
    // during the wait.
    if (generation != scans_ || phase() != Phase::scanning) return;
    cancellation_.reset();
    setGroups(std::move(groups));
    setHeldUpFolders(static_cast<int>(Patience::stuck().size()));
    setPhase(Phase::results);
}

void DuplicatesModel::stopScan() {
    if (phase() != Phase::scanning) return;
    ++scans_; // what the stopped search still reports or finds is dropped
    if (cancellation_) cancellation_->cancel();
    cancellation_.reset();
    setPhase(Phase::welcome);
}

void DuplicatesModel::report(const DuplicateStage& stage, std::int64_t used) {
    // Progress only moves forward: it is the larger of the current and the new value. An empty
    // folder or file keeps the scanning name and icon as they are.
    if (phase() != Phase::scanning) return;
    const double next = std::max(scanProgress(), progress(stage, used));
    const std::string& where = std::visit(
        [](const auto& s) -> const std::string& {
            if constexpr (std::is_same_v<std::decay_t<decltype(s)>, DuplicateLooking>)
                return s.folder;
            else
                return s.file;
        },
        stage);
    if (where.empty()) {
        setScanning(next, scanningName(), scanningIcon());
        return;
    }
    setScanning(next, text(lastComponent(where)), Icons::icon(where));
}

// --- cleaning ----------------------------------------------------------------------------

void DuplicatesModel::clean() {
    // Only results can be cleaned, and never while another action runs. The show lists at most
    // shownItems copies, each with a cached thumbnail if there is one or else the file's icon.
    if (phase() != Phase::results || isActing()) return;
    setIsConfirming(false);

    std::vector<DuplicateRemover::Choice> chosen = choices();
    std::size_t count = 0;
    CleaningShow show;
    for (const DuplicateRemover::Choice& choice : chosen)
        for (const DuplicateFile& file : choice.files) {
            ++count;
            if (show.items.size() >= shownItems) continue;
            QIcon icon;
            if (const auto thumbnail = Thumbnails::cached(file.url, showThumbnailSize))
                icon = QIcon(QPixmap::fromImage(*thumbnail));
            else
                icon = Icons::icon(file.url);
            show.items.push_back(CleaningShow::Item{file.id(), text(file.name()), icon});
        }
    // Each removed copy moves the progress forward by 1/count; 4 copies give 0.25 each.
    const double step = 1.0 / static_cast<double>(std::max<std::size_t>(count, 1));
    show.title = tr("Making room…");
    beginCleaning(std::move(show));
    // This snapshot is what restoredItems rebuilds from.
    groupsBeforeCleaning_ = groups_;
    play(SoundPlayer::Effect::whoosh);

    RemoverEnvironment environment;
    environment.canWrite = app().canWrite();
    std::vector<CleaningShow::Item> items = this->show() ? this->show()->items : std::vector<CleaningShow::Item>{};
    Background::run(
        pool_, this,
        [remover = DuplicateRemover(app().paths(), environment), chosen = std::move(chosen), step, back = back_, this] {
            return remover.remove(chosen, [&](const RemovalRecord& record) {
                // The remover reports from the pool, and each record posts its step to the GUI
                // thread.
                back.post([this, step, name = lastComponent(record.original)] { progressed(step, name); });
            });
        },
        [this, items](RemovalReport report) {
            std::set<std::string> removed;
            for (const RemovalRecord& record : report.records) removed.insert(record.original);
            auto kept = std::make_shared<RemovalReport>(std::move(report));
            // The show plays out the removed items before finish is called with the report.
            playOut(items, removed, longestPause, clock(), [this, kept] { finish(std::move(*kept)); });
        });
}

void DuplicatesModel::progressed(double step, const std::string& name) {
    if (!show()) return;
    CleaningShow next = *show();
    // Clamped so rounding never takes the progress past 1.0; with no show running the step is
    // ignored.
    next.progress = std::min(next.progress + step, 1.0);
    next.status = text(name);
    setShow(std::move(next));
}

void DuplicatesModel::finish(RemovalReport report) {
    setIsPurged(false);

    // What moved leaves the list, and so does what failed because it is gone.
    std::set<std::string> gone;
    for (const RemovalRecord& record : report.records) gone.insert(record.original);
    // A failed copy stays listed unless it has really vanished from its place.
    for (const RemovalFailure& failure : report.failures)
        if (isGone(failure.url)) gone.insert(failure.url);
    setGroups(retained(groups_, [&](const DuplicateFile& file) { return !gone.count(file.id()); }));
    goneAtCleaning_ = gone;
    std::set<std::string> listed;
    for (const DuplicateGroup& group : groups_)
        for (const DuplicateFile& file : group.files) listed.insert(file.id());
    std::erase_if(checked_, [&](const std::string& path) { return !listed.count(path); });
    checkedEdited();
    // The focus is cleared when its group dropped to fewer than two copies.
    if (focusedID_ && !group(*focusedID_)) setFocusedID(std::nullopt);

    const auto moved = static_cast<std::int64_t>(report.records.size());
    const std::int64_t freed = report.freedBytes();
    Celebration celebration;
    celebration.headline = moved > 0 ? tr("Room to breathe!") : tr("Nothing was removed");
    celebration.bytes = freed;
    celebration.detail = trashDetail(report, false);
    celebration.failures = failureLines(report.failures);
    setLastReport(std::move(report));
    finishCleaning(std::move(celebration));

    // Freed bytes are added to the app's total only when something actually moved.
    if (moved > 0) {
        play(SoundPlayer::Effect::success);
        app().addFreed(freed);
    } else {
        play(SoundPlayer::Effect::failure);
    }
}

QString DuplicatesModel::trashDetail(const RemovalReport& report, bool deletedForGood) const {
    const auto moved = static_cast<std::int64_t>(report.records.size());
    // Nothing moved gives an empty detail.
    if (moved == 0) return {};
    return deletedForGood ? tr("%1 deleted for good.").arg(Format::files(moved))
                          : tr("%1 in the Trash.").arg(Format::files(moved));
}

void DuplicatesModel::restoredItems(const std::vector<RemovalRecord>& back, bool) {
    // The list as it was before the cleaning, with the copies that are in
    // place now: what the cleaning left and what came back.
    // The copies this app put back are stamped again, so that another
    // cleaning may move them.
    std::set<std::string> returned;
    for (const RemovalRecord& record : back) {
        goneAtCleaning_.erase(record.original);
        returned.insert(record.original);
    }
    // Copies that came back are matched by url and restamped, and the list is rebuilt from the
    // pre-cleaning snapshot without the copies that are still gone.
    for (DuplicateGroup& group : groupsBeforeCleaning_)
        for (DuplicateFile& file : group.files)
            if (returned.count(file.url)) file = restamped(std::move(file));
    setGroups(
        retained(groupsBeforeCleaning_, [&](const DuplicateFile& file) { return !goneAtCleaning_.count(file.id()); }));
}

} // namespace brightnook
