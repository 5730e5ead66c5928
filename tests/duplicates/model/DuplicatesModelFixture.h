// A root model over a duplicate tree in a sandbox: real sounds on the null
// audio driver (so the plays can be read back), a virtual clock that traces
// every wait of the model, a pacer clock that moves a tenth of a second per
// report, and a search that is either the real finder or a scripted one
// that reports what a test hands it and waits for the test's word.
#pragma once

#include "DuplicateFixture.h"
#include "app/duplicates/DuplicatesModel.h"
#include "app/window/AppModel.h"
#include "support/ModelTime.h"
#include "support/Polling.h"

#include <QCoreApplication>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace brightnook::test {

// A search the test drives: it reports the stages handed to it, in order,
// and returns the groups it is given once released (cancelled or not: a
// stopped search may still hand back what it found). Thread-safe.
class ScriptedSearch {
public:
    void report(DuplicateStage stage) {
        std::lock_guard lock(mutex_);
        stages_.push_back(std::move(stage));
        changed_.notify_all();
    }
    void release(std::vector<DuplicateGroup> groups) {
        std::lock_guard lock(mutex_);
        result_ = std::move(groups);
        changed_.notify_all();
    }
    // Every run still waiting, and every later one, returns nothing.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }
    // Calls the progress of the last run, also after it returned.
    void reportLate(const DuplicateStage& stage) {
        DuplicateFinder::ProgressFunction progress;
        {
            std::lock_guard lock(mutex_);
            progress = last_;
        }
        progress(stage);
    }
    bool sawCancel() const { return sawCancel_; }
    int runs() const { return runs_; }
    int returned() const { return returned_; }

    std::vector<DuplicateGroup> run(const DuplicateFinder::ProgressFunction& progress, Cancellation& cancel) {
        ++runs_;
        std::unique_lock lock(mutex_);
        last_ = progress;
        std::vector<DuplicateGroup> groups;
        for (;;) {
            while (!stages_.empty()) {
                DuplicateStage stage = std::move(stages_.front());
                stages_.pop_front();
                lock.unlock();
                progress(stage);
                lock.lock();
            }
            if (cancel.isCancelled()) sawCancel_ = true;
            if (closed_) break;
            if (result_) {
                groups = std::move(*result_);
                result_.reset();
                break;
            }
            changed_.wait_for(lock, std::chrono::milliseconds(20));
        }
        ++returned_;
        return groups;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<DuplicateStage> stages_;
    std::optional<std::vector<DuplicateGroup>> result_;
    DuplicateFinder::ProgressFunction last_;
    bool closed_ = false;
    std::atomic<bool> sawCancel_{false};
    std::atomic<int> runs_{0};
    std::atomic<int> returned_{0};
};

// Lets the GUI thread's queue run up to this point: what was posted to it
// before has been delivered once this returns true.
inline bool flushEvents() {
    auto done = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        qApp, [done] { *done = true; }, Qt::QueuedConnection);
    return waitUntil([done] { return *done; });
}

class DuplicatesModelFixture : public DuplicateTree {
protected:
    DuplicatesModelFixture() {
        AppModel::Environment environment;
        environment.paths = paths;
        environment.fullDiskAccess = [] { return true; };
        environment.volumeSpace = [this](const std::string&) { return volume; };
        environment.sounds = &sounds;
        app = std::make_unique<AppModel>(environment);
        app->setLifetimeBytes(0);
        app->setSection(Section::duplicates);
        model().setClock(clock);
        useRealSearch();
    }

    ~DuplicatesModelFixture() override {
        // A scripted search still waiting ends, so the model's pool can wait for it.
        scripted->close();
        app.reset();
    }

    DuplicatesModel& model() const { return *app->duplicates(); }

    DuplicatesModel::Environment seams() {
        DuplicatesModel::Environment environment;
        environment.pacerClock = [tick = std::make_shared<std::atomic<std::uint64_t>>(0)] {
            return tick->fetch_add(100'000'000) + 100'000'000;
        };
        return environment;
    }
    void useRealSearch() { model().setEnvironment(seams()); }
    void useScriptedSearch() {
        DuplicatesModel::Environment environment = seams();
        environment.find = [search = scripted](const SystemPaths&, const DuplicateFinder::ProgressFunction& progress,
                                               Cancellation& cancel) { return search->run(progress, cancel); };
        model().setEnvironment(environment);
    }

    // Searches and waits for the results, from 1 MiB up.
    void scan() {
        model().setMinimumSize(DuplicatesModel::sizes[0]);
        model().startScan();
        ASSERT_TRUE(waitUntil([&] { return model().phase() == Phase::results; }));
    }
    // Searches with the scripted search, which finds `groups`.
    void scanFinding(std::vector<DuplicateGroup> groups) {
        useScriptedSearch();
        scripted->release(std::move(groups));
        scan();
    }
    // Cleans what is checked and waits for the celebration.
    void clean() {
        model().clean();
        ASSERT_TRUE(waitUntil([&] { return model().phase() == Phase::done; }));
    }

    const DuplicateGroup& groupHolding(const std::string& path) const {
        for (const DuplicateGroup& group : model().groups())
            for (const DuplicateFile& file : group.files)
                if (file.url == path) return group;
        throw std::runtime_error("no group holds " + path);
    }
    const DuplicateFile& fileAt(const std::string& path) const {
        for (const DuplicateFile& file : groupHolding(path).files)
            if (file.url == path) return file;
        throw std::runtime_error("no file " + path);
    }

    std::optional<DiskUsage::VolumeSpace> volume = DiskUsage::VolumeSpace{100LL << 30, 200LL << 30};
    SoundPlayer sounds{QStringLiteral(BRIGHTNOOK_SOURCE_DIR "/app/resources/sounds")};
    PlayLog playLog{sounds};
    Trace trace;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>(trace);
    std::shared_ptr<ScriptedSearch> scripted = std::make_shared<ScriptedSearch>();
    // Last: it goes first, while what its seams use is still whole.
    std::unique_ptr<AppModel> app;
};

} // namespace brightnook::test
