#include "app/toolkit/model/RunningApps.h"

#include "core/inventory/InstalledApp.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace brightnook::RunningApps {

bool isRunning(const std::string& bundlePath) {
    for (const RunningProcess& process : matching(bundlePath))
        if (!process.isTerminated()) return true;
    return false;
}

void quit(std::vector<InstalledApp> apps, QObject* context, std::function<void(std::vector<InstalledApp>)> done,
          int rounds, int intervalMs) {
    struct Run {
        std::vector<std::pair<InstalledApp, RunningProcess>> pairs;
        std::function<void(std::vector<InstalledApp>)> done;
        int waits = 0;
        int rounds = 0;
        int intervalMs = 0;
        QPointer<QObject> context;

        bool allTerminated() const {
            return std::all_of(pairs.begin(), pairs.end(), [](const auto& p) { return p.second.isTerminated(); });
        }
        void finish() {
            std::vector<InstalledApp> still;
            for (const auto& [app, process] : pairs)
                if (!process.isTerminated()) still.push_back(app);
            if (done) done(std::move(still));
        }
    };
    auto run = std::make_shared<Run>();
    run->done = std::move(done);
    run->rounds = rounds;
    run->intervalMs = intervalMs;
    run->context = context;
    for (const InstalledApp& app : apps) {
        for (RunningProcess& process : matching(app.url)) {
            process.terminate();
            run->pairs.emplace_back(app, std::move(process));
        }
    }

    // One poll: finish when every copy has ended or the waits are spent,
    // otherwise come back after one interval without blocking the loop.
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [run, weakPoll = std::weak_ptr<std::function<void()>>(poll)]() {
        if (run->allTerminated() || run->waits >= run->rounds || !run->context) {
            run->finish();
            return;
        }
        ++run->waits;
        auto again = weakPoll.lock();
        QTimer::singleShot(run->intervalMs, run->context.data(), [again]() {
            auto keep = again; // the timer's copy keeps the poll alive
            (*keep)();
        });
    };
    (*poll)();
}

} // namespace brightnook::RunningApps
