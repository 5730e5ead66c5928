// The state behind the Uninstaller: the reports of the last scan, how the
// list is filtered, searched and sorted, which apps are checked and which of
// their leftovers go along, the app the inspector shows, and the tool's road
// through scanning, cleaning, undo and delete for good.
//
// Lives on the GUI thread. Scans, removals, put back, delete for good and
// receipt reads run on the model's own thread pool; their results hop back
// to the GUI thread before they touch the model.
#pragma once

#include "app/toolkit/model/Background.h"
#include "app/toolkit/model/ScanParade.h"
#include "app/toolkit/model/ToolModel.h"
#include "app/toolkit/sound/SoundPlayer.h"
#include "app/uninstaller/AppListing.h"
#include "core/inventory/Catalog.h"

#include <QIcon>
#include <QPointer>
#include <QString>
#include <QThreadPool>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace brightnook {

class UninstallerModel final : public ReversibleToolModel {
    Q_OBJECT

public:
    // Keeps a reference to `app`, which outlives it; reads nothing from it yet.
    explicit UninstallerModel(AppState& app, QObject* parent = nullptr);
    ~UninstallerModel() override;

    // --- list, filters and selection ---------------------------------------
    const std::vector<AppReport>& reports() const { return reports_; }

    AppFilter filter() const { return filter_; }
    void setFilter(AppFilter filter);
    AppSort sort() const { return sort_; }
    void setSort(AppSort sort);
    const QString& search() const { return search_; }
    void setSearch(const QString& search);

    const std::optional<std::string>& focusedID() const { return focusedID_; }
    void setFocusedID(std::optional<std::string> id);
    // The report the inspector shows, if any.
    const AppReport* focusedReport() const;
    const AppReport* report(const std::string& id) const;

    const std::set<std::string>& checkedApps() const { return checkedApps_; }
    bool isChecked(const std::string& id) const { return checkedApps_.count(id) > 0; }

    int heldUpFolders() const { return heldUpFolders_; }
    void setHeldUpFolders(int count);

    // The list the screen shows: filter, search, then a stable sort.
    std::vector<AppReport> visibleReports() const;
    // How many reports pass `filter`; the search is ignored.
    int count(AppFilter filter) const;
    // The report's leftovers, in their order, that go along with the app.
    std::vector<Leftover> chosenLeftovers(const AppReport& report) const;
    // The stored choice of the leftover, else its default.
    bool isChosen(const Leftover& item, const AppReport& report) const;
    std::int64_t removalSize(const AppReport& report) const;
    // The checked reports in scan order (not the visible order).
    std::vector<AppReport> checkedReports() const;
    std::int64_t checkedSize() const;
    int checkedItemCount() const;
    // Whether removing the checked selection will ask for the administrator password.
    bool checkedNeedPassword() const;
    // The checked apps that run now, in the order of checkedReports.
    std::vector<InstalledApp> checkedRunning() const;

    // Checks or unchecks from the row's check circle, with its sound.
    void toggle(const AppReport& report);
    // Checks and focuses (also for apps dropped onto the list); no sound.
    void check(const AppReport& report);
    // Shows the app in the inspector without checking it.
    void focus(const AppReport& report);
    // Stores the user's choice for one leftover, with its sound.
    void setChosen(bool chosen, const Leftover& item, const AppReport& report);

    // The key of a leftover choice: the report's id, a line feed, the leftover's path.
    static std::string choiceKey(const AppReport& report, const Leftover& item);

    // --- scan, cleaning, undo and delete for good --------------------------
    // Empties the list and the selection, scans every app but this one
    // behind the scan parade, then shows the results. Ignored while scanning.
    void startScan();
    // Removes the checked apps with their chosen leftovers behind the
    // cleaning show, then celebrates. Refused while a cleaning, a put back
    // or a delete for good runs.
    void clean();
    // `undo()` and `purge()` come from ReversibleToolModel; after a put back
    // the list takes in what came back without a new parade.

protected:
    QThreadPool& workers() override { return pool_; }
    void restoredItems(const std::vector<RemovalRecord>& back, bool complete) override;
    QString trashDetail(const RemovalReport& report, bool deletedForGood) const override;

Q_SIGNALS:
    void reportsChanged();
    void filterChanged();
    void sortChanged();
    void searchChanged();
    void focusedIDChanged();
    void checkedAppsChanged();
    void leftoverChoicesChanged();
    void heldUpFoldersChanged();

private:
    // Runs `work` on the model's pool, then `then` with its result on the GUI
    // thread (unless the model is gone by then).
    template <class Work, class Then>
    void inBackground(Work work, Then then) {
        Background::run(pool_, this, std::move(work), std::move(then));
    }
    // Runs `fire` on the GUI thread (unless the model is gone by then); callable from any thread.
    template <class Fire>
    void post(Fire fire) const {
        back_.post(std::move(fire));
    }

    void setReports(std::vector<AppReport> reports);
    void loadReceiptsForFocused();
    void add(std::vector<Leftover> items, const std::string& id);
    void focusLastChecked();
    // Scans again in the background, without the parade, and takes the
    // result in: what is gone leaves the list, what came back returns, the
    // selection keeps what is still there.
    void refreshReports();
    void takeIn(std::vector<AppReport> fresh);

    void scanned(std::vector<AppReport> reports);
    void removeRequests(std::vector<RemovalRequest> requests, std::vector<InstalledApp> stillRunning);
    void progressed(double step, const std::string& name);
    void finish(RemovalReport report, const std::vector<InstalledApp>& stillRunning);
    void play(SoundPlayer::Effect effect, float rate = 1) const;

    std::vector<AppReport> reports_;
    AppFilter filter_ = AppFilter::all;
    AppSort sort_ = AppSort::size;
    QString search_;
    std::optional<std::string> focusedID_;
    std::set<std::string> checkedApps_;
    std::vector<std::string> checkOrder_;
    std::map<std::string, bool> leftoverChoices_;
    std::set<std::string> receiptsLoaded_;
    int heldUpFolders_ = 0;
    int refreshes_ = 0; // a background refresh answers only while it is the last one

    QPointer<ScanParade> parade_;
    Background::Return back_{this};
    // Last member: its destruction waits for the work still running, while
    // the rest of the model is still whole.
    QThreadPool pool_;
};

} // namespace brightnook
