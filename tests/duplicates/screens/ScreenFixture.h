// The Duplicates screen over a root model on a sandbox tree, with a silent
// sound player. `madeUp` replaces the search with groups a test makes (of
// files that need not exist), so a list of any length costs nothing to find.
#pragma once

#include "app/duplicates/DuplicatesModel.h"
#include "app/duplicates/DuplicatesScreen.h"
#include "app/toolkit/sound/SoundPlayer.h"
#include "app/window/AppModel.h"
#include "support/Sandbox.h"
#include "tests/support/Polling.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace brightnook::test {

// A group of `copies` copies of `size` bytes named `name`, in folders "A", "B", ….
inline DuplicateGroup madeUpGroup(const std::string& home, const std::string& id, const std::string& name,
                                  std::int64_t size, int copies = 2) {
    DuplicateGroup group;
    group.id = id;
    for (int i = 0; i < copies; ++i) {
        DuplicateFile file;
        file.url = home + "/" + std::string(1, char('A' + i)) + "/" + name;
        file.size = size;
        file.reclaimable = size;
        group.files.push_back(file);
    }
    return group;
}

class ScreenFixture : public ::testing::Test {
protected:
    void SetUp() override {
        AppModel::Environment environment;
        environment.paths = sandbox.paths();
        environment.fullDiskAccess = [] { return true; };
        environment.volumeSpace = [](const std::string&) { return DiskUsage::VolumeSpace{100LL << 30, 200LL << 30}; };
        environment.sounds = &sounds;
        app = std::make_unique<AppModel>(environment);
    }
    void TearDown() override {
        screen.reset();
        app.reset();
    }

    DuplicatesModel& model() const { return *app->duplicates(); }
    std::string home() const { return sandbox.paths().home; }

    // Searches with `groups` standing in for what the search finds, and
    // shows the screen's results at the window's default size.
    void showResults(std::vector<DuplicateGroup> groups) {
        DuplicatesModel::Environment seams;
        seams.find = [groups](const SystemPaths&, const DuplicateFinder::ProgressFunction&, Cancellation&) {
            return groups;
        };
        model().setEnvironment(seams);
        screen = std::make_unique<DuplicatesScreen>(model(), Theme::amber());
        screen->resize(1160 - 208, 760);
        screen->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
        model().startScan();
        ASSERT_TRUE(waitUntil([&] { return model().phase() == Phase::results && screen->results().isVisible(); }));
    }

    Sandbox sandbox;
    SoundPlayer sounds{QStringLiteral("/nonexistent")};
    std::unique_ptr<AppModel> app;
    std::unique_ptr<DuplicatesScreen> screen;
};

} // namespace brightnook::test
