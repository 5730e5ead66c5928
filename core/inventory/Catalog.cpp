/*
 * Produces the per-application reports of a scan. Catalog::scan resets Patience and lists the
 * apps. It drops excluded identifiers by their composed form and finds leftovers for the rest. It
 * then hands everything to Measuring, whose worker threads measure each bundle and its leftovers.
 * The reports arrive in completion order, so scan sorts them by name and then calls
 * Patience::keepRecord. Within Measuring, the scan thread and the workers share two queues,
 * waiting_ for indexes and finished_ for reports, which are guarded by one mutex and one condition
 * variable.
 */
#include "core/inventory/Catalog.h"

#include "core/foundation/DiskUsage.h"
#include "core/foundation/Patience.h"
#include "core/inventory/AppScanner.h"
#include "core/inventory/LeftoverFinder.h"
#include "core/inventory/Permissions.h"
#include "core/platform/Unicode.h"

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace brightnook {

std::int64_t AppReport::leftoversSize() const {
    std::int64_t total = 0;
    for (const Leftover& item : leftovers) total += item.size;
    return total;
}

// Takes the latest of the last-used date and each leftover's modification date. Dates later than
// now are ignored, and the result is nullopt when none qualifies. Example: with now at 100 and
// dates 90, 120 and 95, the 120 is skipped and 95 wins.
std::optional<std::int64_t> AppReport::lastActivity(std::int64_t now) const {
    std::optional<std::int64_t> latest;
    const auto consider = [&](const std::optional<std::int64_t>& date) {
        if (date && *date <= now && (!latest || *date > *latest)) latest = date;
    };
    consider(app.lastUsed);
    for (const Leftover& item : leftovers) consider(item.lastModified);
    return latest;
}

std::optional<std::int64_t> AppReport::lastActivity() const { return lastActivity(std::time(nullptr)); }

namespace {

// Measures applications on up to measuringWidth threads. The scan's own
// thread hands out one application at a time: the first ones at once, then
// one more each time it has collected a report, so no more than the width are
// ever being measured.
class Measuring final {
public:
    Measuring(std::vector<InstalledApp> apps, std::map<std::string, std::vector<Leftover>> leftovers,
              LeftoverFinder finder, bool hasFullDiskAccess)
        : apps_(std::move(apps)),
          leftovers_(std::move(leftovers)),
          finder_(std::move(finder)),
          hasFullDiskAccess_(hasFullDiskAccess) {}

    std::vector<AppReport> run(const Catalog::Progress& progress) {
        const std::size_t n = apps_.size();
        std::vector<AppReport> reports;
        // With no apps, no thread is started.
        if (n == 0) return reports;
        reports.reserve(n);

        std::vector<std::thread> workers;
        // However run() is left (a progress function may throw), the workers
        // are told to stop and are joined before they could outlive `this`.
        auto stopWorkers = [this, &workers] {
            {
                // Clearing waiting_ as well as setting closed_ makes each worker return at its
                // next wait, even when indexes were still queued. A worker that is already
                // measuring finishes that report first, and the report is left unread.
                std::lock_guard guard(lock_);
                closed_ = true;
                waiting_.clear();
            }
            changed_.notify_all();
            for (std::thread& worker : workers)
                if (worker.joinable()) worker.join();
        };
        // No more threads than apps. A failed thread creation stops adding threads, and zero
        // threads means measuring on this thread.
        const std::size_t width = std::min<std::size_t>(Catalog::measuringWidth, n);
        for (std::size_t i = 0; i < width; ++i) {
            try {
                workers.emplace_back([this] { work(); });
            } catch (...) {
                break;
            }
        }
        std::size_t started = 0;
        if (!workers.empty()) {
            {
                std::lock_guard guard(lock_);
                // The first width indexes are queued even when fewer threads started, and the
                // surplus waits for a free worker. Example: with n 10 and width 4, indexes 0 to 3
                // are queued, and each collected report queues one more, so at most 4 are ever
                // queued or in progress.
                for (; started < width; ++started) waiting_.push_back(started);
            }
            changed_.notify_all();
        }

        try {
            while (reports.size() < n) {
                AppReport report;
                if (workers.empty()) {
                    // No thread could be made: measure here, one after another.
                    report = measure(started++);
                } else {
                    std::unique_lock guard(lock_);
                    // Takes whichever report finished first, so reports come back in completion
                    // order, not in app order.
                    changed_.wait(guard, [this] { return !finished_.empty(); });
                    report = std::move(finished_.front());
                    finished_.pop_front();
                }
                reports.push_back(std::move(report));
                // Progress is reported on the scan thread, with the count collected so far and the
                // total.
                if (progress) progress(reports.back().app, static_cast<int>(reports.size()), static_cast<int>(n));
                // Once started reaches n, nothing more is queued, and the loop only drains the
                // remaining reports.
                if (!workers.empty() && started < n) {
                    {
                        std::lock_guard guard(lock_);
                        waiting_.push_back(started++);
                    }
                    changed_.notify_all();
                }
            }
        } catch (...) {
            stopWorkers();
            throw;
        }
        stopWorkers();
        return reports;
    }

private:
    // Reads only const members, so workers call it concurrently without the lock. The app's
    // leftover list is copied out of the const map, and an app without an entry gets an empty
    // list.
    AppReport measure(std::size_t index) const {
        const InstalledApp& app = apps_[index];
        const std::int64_t size = DiskUsage::measure(app.url).size;
        const auto found = leftovers_.find(app.id());
        std::vector<Leftover> items = found == leftovers_.end() ? std::vector<Leftover>{} : found->second;
        return AppReport{app, size, finder_.measured(std::move(items), hasFullDiskAccess_)};
    }

    void work() {
        for (;;) {
            std::size_t index = 0;
            {
                std::unique_lock guard(lock_);
                // The predicate guards against spurious wakeups. With closed_ set and the queue
                // emptied, the worker leaves.
                changed_.wait(guard, [this] { return closed_ || !waiting_.empty(); });
                if (waiting_.empty()) return;
                index = waiting_.front();
                waiting_.pop_front();
            }
            AppReport report = measure(index);
            {
                std::lock_guard guard(lock_);
                finished_.push_back(std::move(report));
            }
            changed_.notify_all();
        }
    }

    const std::vector<InstalledApp> apps_;
    const std::map<std::string, std::vector<Leftover>> leftovers_;
    const LeftoverFinder finder_;
    const bool hasFullDiskAccess_;

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::size_t> waiting_;
    std::deque<AppReport> finished_;
    bool closed_ = false;
};

} // namespace

std::vector<AppReport> Catalog::scan(const SystemPaths& paths, const std::set<std::string>& excluding,
                                     const Progress& progress) {
    // The reset comes before any listing or reading, all of which run under Patience.
    Patience::startOver();

    std::vector<InstalledApp> found = AppScanner::scan(paths);
    // Identifiers are equal when canonically equivalent: compare composed forms.
    std::set<std::string> left;
    // Both sides are reduced to their composed form, so an excluded identifier matches whichever
    // equivalent spelling the app uses.
    for (const std::string& id : excluding) left.insert(platform::composed(id));
    std::vector<InstalledApp> apps;
    apps.reserve(found.size());
    for (InstalledApp& app : found)
        if (!left.contains(platform::composed(app.bundleID))) apps.push_back(std::move(app));

    const LeftoverFinder finder(paths);
    std::map<std::string, std::vector<Leftover>> leftovers = finder.find(apps);
    // A sandbox, recognised by trashOverride being set, is treated as having full disk access.
    const bool hasFullDiskAccess = Permissions::hasFullDiskAccess() || paths.trashOverride.has_value();

    Measuring measuring(std::move(apps), std::move(leftovers), finder, hasFullDiskAccess);
    std::vector<AppReport> reports = measuring.run(progress);

    // Re-sorted because Measuring returns reports in completion order.
    std::stable_sort(reports.begin(), reports.end(), [](const AppReport& a, const AppReport& b) {
        return platform::naturalCompare(a.app.name, b.app.name) < 0;
    });
    // Runs only after every report has been collected and sorted.
    Patience::keepRecord(paths);
    return reports;
}

} // namespace brightnook
