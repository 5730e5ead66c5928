// The state behind the Duplicates tool: the groups of the last search, how
// the list is filtered, searched and sorted, which copies are checked for
// the Trash, the group the inspector shows, and the tool's road through
// searching, cleaning, undo and delete for good.
//
// Lives on the GUI thread. The search and the removal run on the model's own
// thread pool; what they report hops back to the GUI thread before it
// touches the model.
#pragma once

#include "app/toolkit/model/Background.h"
#include "app/toolkit/model/FileKind.h"
#include "app/toolkit/model/Pacer.h"
#include "app/toolkit/model/ScanParade.h"
#include "app/toolkit/model/ToolModel.h"
#include "app/toolkit/sound/SoundPlayer.h"
#include "core/duplicates/Cancellation.h"
#include "core/duplicates/DuplicateFinder.h"
#include "core/duplicates/DuplicateRemover.h"

#include <QIcon>
#include <QPointer>
#include <QString>
#include <QThreadPool>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace brightnook {

// The order of the list.
enum class DuplicateSort {
    space, // space the extra copies take, largest first
    size,  // file size, largest first
    name,  // keeper's name, ascending in natural order (case ignored, digit runs as numbers)
};

// Every order, in the order the sort menu lists them.
inline constexpr std::array<DuplicateSort, 3> allDuplicateSorts{DuplicateSort::space, DuplicateSort::size,
                                                                DuplicateSort::name};
// "space", "size", "name".
std::string_view rawValue(DuplicateSort sort);
// Nothing for any other text.
std::optional<DuplicateSort> duplicateSortFromRawValue(std::string_view raw);

class DuplicatesModel final : public ReversibleToolModel {
    Q_OBJECT

public:
    // The minimum sizes the screen offers: 1 MiB, 10 MiB, 100 MiB, 1 GiB.
    static constexpr std::array<std::int64_t, 4> sizes{1048576, 10485760, 104857600, 1073741824};
    // The search itself never looks at files below this; `minimumSize` only filters the list.
    static constexpr std::int64_t searchFloor = 1048576;
    // Seconds the scanning screen lasts at least.
    static constexpr double minimumScanTime = 1.8;
    // Seconds between two progress reports that reach the GUI thread.
    static constexpr double reportInterval = 0.09;
    // The cleaning show lists this many copies at most.
    static constexpr std::size_t shownItems = 36;
    // Longest pause between two gulps of the play-out.
    static constexpr double longestPause = 0.6;
    // The thumbnail size whose cached image the show uses.
    static constexpr int showThumbnailSize = 38;

    // What the model needs of the outside world beyond the app model; tests replace them.
    struct Environment {
        // The search (empty: DuplicateFinder over the app's paths with the
        // 1 MiB floor, through the home folder). Runs on a worker thread;
        // `progress` may be called from any thread; a cancelled search may
        // return anything, it is dropped.
        std::function<std::vector<DuplicateGroup>(const SystemPaths& paths, const DuplicateFinder::ProgressFunction&,
                                                  Cancellation&)>
            find;
        // The pacer's monotonic nanoseconds (empty: the system's).
        Pacer::Clock pacerClock;
    };

    // Keeps a reference to `app`, which outlives it; reads nothing from it yet.
    explicit DuplicatesModel(AppState& app, QObject* parent = nullptr);
    ~DuplicatesModel() override;

    // --- stored state -------------------------------------------------------
    // Every setter stores the value and notifies only when it changed.

    // The groups of the last search in the finder's order; after a cleaning,
    // what is left of them.
    const std::vector<DuplicateGroup>& groups() const { return groups_; }

    // Only groups whose keeper has this kind are listed; none lists all.
    const std::optional<FileKind>& filter() const { return filter_; }
    void setFilter(std::optional<FileKind> filter);

    DuplicateSort sort() const { return sort_; }
    void setSort(DuplicateSort sort);

    const QString& search() const { return search_; }
    void setSearch(const QString& search);

    // Groups below it are not listed and none of their copies stays checked:
    // every assignment, also of the value it holds, trims `checked`.
    std::int64_t minimumSize() const { return minimumSize_; }
    void setMinimumSize(std::int64_t bytes);

    // The `id` of the group the inspector shows.
    const std::optional<std::string>& focusedID() const { return focusedID_; }
    void setFocusedID(std::optional<std::string> id);
    // The focused group, if it is among `groups`.
    const DuplicateGroup* focusedGroup() const;
    const DuplicateGroup* group(const std::string& id) const;

    // The copies chosen for the Trash, each by its path (`DuplicateFile::id()`).
    const std::set<std::string>& checked() const { return checked_; }
    bool isChecked(const DuplicateFile& file) const { return checked_.count(file.id()) > 0; }

    // Folders the system held up during the last search.
    int heldUpFolders() const { return heldUpFolders_; }
    // The access banner was closed: the held-up folders are no longer told of.
    void dismissHeldUp();

    // --- derived lists and figures (computed afresh on every read) -----------

    // `groups` at least `minimumSize`, of the kind `filter`, with a path
    // containing `search` (case ignored), stably sorted by `sort`.
    std::vector<DuplicateGroup> visibleGroups() const;
    // How many copies are checked, the bytes they free and the paths of the
    // first `firstCount` of them in the order of `checkedFiles`, without
    // making that list.
    struct CheckedSummary {
        std::int64_t count = 0;
        std::int64_t bytes = 0;
        std::vector<std::string> first;
    };
    CheckedSummary checkedSummary(std::size_t firstCount) const;
    // The extra space of every group at least `minimumSize`; kind and search aside.
    std::int64_t totalPotential() const;
    // Per group of `groups` (hidden ones too) with a checked copy: the whole
    // group and its checked copies in the group's order.
    std::vector<DuplicateRemover::Choice> choices() const;
    // The copies of `choices`, in one list.
    std::vector<DuplicateFile> checkedFiles() const;
    // Whether a checked copy lies in a project or library.
    bool checkedInProjects() const;
    std::int64_t checkedBytes() const; // the `reclaimable` of `checkedFiles`
    int checkedCount(const DuplicateGroup& group) const;
    // One copy of a group always stays unchecked by hand: a checked copy can
    // always be unchecked, an unchecked one checked only while another stays
    // unchecked.
    bool canCheck(const DuplicateFile& file, const DuplicateGroup& group) const;
    // What a group's copies after the first take: the sum of their `reclaimable`.
    static std::int64_t extraSpace(const DuplicateGroup& group);
    // The figure the scanning screen shows for one stage of a search, before
    // the never-going-back rule: looking min(bytes ÷ used, 1) × 0.35;
    // comparing done × 0.65 ÷ max(total, 1) + 0.35; capped at 1.
    static double progress(const DuplicateStage& stage, std::int64_t used);

    // --- selection actions (each with its sound) ----------------------------

    // The row's check: none checked → the suggested copies (all after the
    // first when none is suggested); any checked → none.
    void toggle(const DuplicateGroup& group);
    // The copy's check in the inspector, under the one-copy rule.
    void toggle(const DuplicateFile& file, const DuplicateGroup& group);
    // Checks every other copy of the group (projects too) and unchecks this one.
    void keepOnly(const DuplicateFile& file, const DuplicateGroup& group);
    // Adds the suggested copies of the visible groups; focuses the first
    // visible group when nothing is focused.
    void selectSuggested();

    // --- search, cleaning, undo and delete for good ---------------------------

    // Empties the list, the checks and the focus and searches the home
    // folder; results show 1.8 s after the start at the earliest. Ignored
    // while searching.
    void startScan();
    // Cancels the search under way: back to welcome at once, and what the
    // cancelled search finds is dropped. Ignored unless searching.
    void stopScan();
    // Moves the checked copies to the Trash behind the cleaning show, plays
    // them out, then celebrates. Refused unless the results show and no
    // put back or delete for good runs.
    void clean();
    // `undo()`, `purge()`, `dismissCelebration()`, `canUndo()`, `isPurging()`:
    // see ReversibleToolModel.

    // --- seams for tests ----------------------------------------------------
    // `setClock()`: see ToolModel.
    void setEnvironment(Environment environment) { environment_ = std::move(environment); }

Q_SIGNALS:
    void groupsChanged();
    void filterChanged();
    void sortChanged();
    void searchChanged();
    void minimumSizeChanged();
    void focusedIDChanged();
    void checkedChanged(); // also when an action left the set as it was
    void heldUpFoldersChanged();

protected:
    void restoredItems(const std::vector<RemovalRecord>& back, bool complete) override;
    QString trashDetail(const RemovalReport& report, bool deletedForGood) const override;
    QThreadPool& workers() override { return pool_; }

private:
    void setGroups(std::vector<DuplicateGroup> groups);
    // `visibleGroups` as places in `groups`.
    std::vector<const DuplicateGroup*> visibleOrder() const;
    void setHeldUpFolders(int count);
    void checkedEdited(); // `checked` changed in place: notifies every time
    void report(const DuplicateStage& stage, std::int64_t used);
    void scanned(std::uint64_t generation, std::vector<DuplicateGroup> groups);
    void progressed(double step, const std::string& name);
    void finish(RemovalReport report);
    void play(SoundPlayer::Effect effect, float rate = 1) const;

    std::vector<DuplicateGroup> groups_;
    std::optional<FileKind> filter_;
    DuplicateSort sort_ = DuplicateSort::space;
    QString search_;
    std::int64_t minimumSize_ = 10485760;
    std::optional<std::string> focusedID_;
    std::set<std::string> checked_;
    int heldUpFolders_ = 0;
    std::vector<DuplicateGroup> groupsBeforeCleaning_;
    std::set<std::string> goneAtCleaning_; // copies the last cleaning took from the list, until they come back

    Environment environment_;
    std::uint64_t scans_ = 0; // a search's result counts only while it is the last one started
    std::shared_ptr<Cancellation> cancellation_;
    Background::Return back_{this};
    // Last member: its destruction waits for the work still running, while
    // the rest of the model is still whole.
    QThreadPool pool_;
};

} // namespace brightnook
