// A root model over a sandbox tree for Slim Down: real sounds on the null
// audio driver (so the plays can be read back), administrator scripts run by
// /bin/sh, a can-write check that protects chosen folders (the apps there
// need the password), a free-space figure the test sets, and a virtual
// clock that runs every timer at once in order of its due time and writes
// each wait of the slimming run into a trace.
#pragma once

#include "SlimFixture.h"
#include "app/slimdown/SlimmerModel.h"
#include "app/toolkit/model/ScanParade.h"
#include "app/toolkit/sound/SoundPlayer.h"
#include "app/window/AppModel.h"
#include "support/MachOFixtures.h"
#include "support/ModelTime.h"
#include "support/Polling.h"
#include "support/Sandbox.h"
#include "support/ScriptRunners.h"

#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace brightnook::test {

inline std::string sourceSounds() { return BRIGHTNOOK_SOURCE_DIR "/app/resources/sounds"; }

class SlimDownFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!hasMachOFixture("universal-large")) {
            if (inCI()) FAIL() << "missing Mach-O fixture";
            GTEST_SKIP() << "missing Mach-O fixture";
        }
        begin();
    }

    // A fresh sandbox, trace and model, with `privileged` for the administrator scripts.
    void begin(std::shared_ptr<ScriptRunner> privileged = shellRunner()) {
        app.reset();
        sandboxHolder = std::make_unique<Sandbox>();
        runner = std::move(privileged);
        trace.clear();
        {
            std::lock_guard lock(mutex);
            protectedFolders.clear();
            freeSpace = 100LL << 30;
        }
        plays();
        makeModel(sandbox().paths());
    }

    Sandbox& sandbox() const { return *sandboxHolder; }

    void makeModel(const SystemPaths& paths) {
        AppModel::Environment environment;
        environment.paths = paths;
        environment.fullDiskAccess = [] { return true; };
        environment.volumeSpace = [](const std::string&) { return DiskUsage::VolumeSpace{100LL << 30, 200LL << 30}; };
        environment.sounds = &sounds;
        environment.privileged = runner;
        environment.canWrite = canWrite();
        app = std::make_unique<AppModel>(environment);
        app->setLifetimeBytes(0);
        model().setClock(clock);
        SlimmerModel::Environment seams = engineSeams();
        seams.freeSpace = [this]() -> std::optional<std::int64_t> {
            std::lock_guard lock(mutex);
            return freeSpace;
        };
        model().setEnvironment(seams);
    }

    SlimmerModel& model() const { return *app->slimmer(); }

    // Whether the user may write a path: not inside the protected folders.
    std::function<bool(const std::string&)> canWrite() {
        return [this](const std::string& path) {
            std::lock_guard lock(mutex);
            for (const std::string& folder : protectedFolders)
                if (cleanPath(path) == folder || isInside(cleanPath(path), folder)) return false;
            return true;
        };
    }

    // The model's seams with the engine's: the can-write check above and the
    // slimming helper this build made, trusted here as an install's would be
    // wherever the checkout lies.
    SlimmerModel::Environment engineSeams() {
        SlimmerModel::Environment seams;
        SlimmerEnvironment engine;
        engine.canWrite = canWrite();
        engine.helperTool = BRIGHTNOOK_HELPER_TOOL;
        engine.isTrusted = [](const std::string&) { return true; };
        engine.helperRecord = sandbox().root() + "/HelperRecord";
        seams.engine = engine;
        return seams;
    }

    void protect(const std::string& folder) {
        std::lock_guard lock(mutex);
        protectedFolders.insert(cleanPath(folder));
    }

    // A universal app worth slimming, sealed; `extra` more universal
    // programs make its saving larger.
    std::string addApp(const std::string& name, const std::string& folder = {}, int extra = 0) {
        SlimAppSpec spec;
        spec.name = name;
        spec.bundleID = "com.example." + QString::fromStdString(name).remove(' ').toLower().toStdString();
        spec.executable = "universal-large";
        for (int i = 0; i < extra; ++i)
            spec.programs.push_back({"Resources/tool" + std::to_string(i), "universal-large"});
        const std::string where = folder.empty() ? sandbox().applications() : folder;
        makeFolders(where);
        return makeApp(where, spec);
    }

    void scan() {
        model().startScan();
        ASSERT_TRUE(waitUntil([&] { return model().phase() == Phase::results; }));
    }

    // The plays that reached a voice since the last call, as "effect" or "gulp <position>".
    std::vector<std::string> plays() { return playLog.next(); }

    std::unique_ptr<Sandbox> sandboxHolder;
    SoundPlayer sounds{QString::fromStdString(sourceSounds())};
    PlayLog playLog{sounds};
    Trace trace;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>(trace);
    std::shared_ptr<ScriptRunner> runner;
    std::mutex mutex;
    std::set<std::string> protectedFolders;
    std::optional<std::int64_t> freeSpace = 100LL << 30;
    // Last: it goes first, while what its seams use is still whole.
    std::unique_ptr<AppModel> app;
};

} // namespace brightnook::test
