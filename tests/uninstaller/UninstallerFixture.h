// A root model over a sandbox tree, with a silent sound player, a runner that
// runs administrator scripts with /bin/sh, a can-write check that protects
// chosen folders, and a clock that runs the scan parade and the play-out a
// hundred times faster than life.
#pragma once

#include "app/toolkit/model/ScanParade.h"
#include "app/toolkit/sound/SoundPlayer.h"
#include "app/uninstaller/UninstallerModel.h"
#include "app/window/AppModel.h"
#include "support/Sandbox.h"
#include "support/ScriptRunners.h"
#include "tests/support/Polling.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace brightnook::test {

class FastClock final : public ScanParade::Clock {
public:
    static constexpr double factor = 100;
    FastClock() { timer_.start(); }
    double now() override { return static_cast<double>(timer_.nsecsElapsed()) / 1e9 * factor; }
    void after(double seconds, QObject* context, std::function<void()> fire) override {
        QTimer::singleShot(static_cast<int>(std::lround(seconds * 1000 / factor)), context, std::move(fire));
    }

private:
    QElapsedTimer timer_;
};

// Hands each administrator script to the runner set last (the shell by default).
class SwitchingRunner final : public PrivilegedRunner {
public:
    std::optional<PrivilegeError> run(const std::string& script, const std::string& prompt) const override {
        ++runs_;
        std::shared_ptr<ScriptRunner> current;
        {
            std::lock_guard lock(mutex_);
            current = current_;
        }
        return current->run(script, prompt);
    }
    // How many scripts were handed on.
    int runs() const { return runs_; }
    void use(std::shared_ptr<ScriptRunner> runner) {
        std::lock_guard lock(mutex_);
        current_ = std::move(runner);
    }

private:
    mutable std::mutex mutex_;
    mutable std::atomic<int> runs_{0};
    std::shared_ptr<ScriptRunner> current_ = shellRunner();
};

class UninstallerFixture : public ::testing::Test {
protected:
    void SetUp() override { makeModel(); }

    void makeModel() { makeModel(sandbox.paths()); }
    void makeModel(const SystemPaths& paths) {
        AppModel::Environment environment;
        environment.paths = paths;
        environment.fullDiskAccess = [] { return true; };
        environment.volumeSpace = [](const std::string&) { return DiskUsage::VolumeSpace{1, 2}; };
        environment.sounds = &sounds;
        environment.privileged = runner;
        environment.canWrite = [this](const std::string& path) {
            std::lock_guard lock(mutex);
            return !isProtected(path);
        };
        app = std::make_unique<AppModel>(environment);
        app->setLifetimeBytes(0);
        model().setClock(std::make_shared<FastClock>());
    }

    UninstallerModel& model() const { return *app->uninstaller(); }

    // Folders the user may not write, and everything inside them.
    void protect(const std::string& folder) {
        std::lock_guard lock(mutex);
        protectedFolders.insert(cleanPath(folder));
    }

    // Scans and waits for the results.
    void scan() {
        model().startScan();
        ASSERT_TRUE(test::waitUntil([&] { return model().phase() == Phase::results; }));
    }

    // Cleans the checked apps and waits for the celebration.
    void clean() {
        model().clean();
        ASSERT_TRUE(test::waitUntil([&] { return model().phase() == Phase::done; }));
    }

    const AppReport& reportNamed(const std::string& name) const {
        for (const AppReport& r : model().reports())
            if (r.app.name == name) return r;
        throw std::runtime_error("no report named " + name);
    }

    Sandbox sandbox;
    SoundPlayer sounds{QStringLiteral("/nonexistent")};
    std::shared_ptr<SwitchingRunner> runner = std::make_shared<SwitchingRunner>();
    std::unique_ptr<AppModel> app;

private:
    bool isProtected(const std::string& path) const {
        const std::string clean = cleanPath(path);
        for (const std::string& folder : protectedFolders)
            if (clean == folder || isInside(clean, folder)) return true;
        return false;
    }

    std::mutex mutex;
    std::set<std::string> protectedFolders;
};

} // namespace brightnook::test
