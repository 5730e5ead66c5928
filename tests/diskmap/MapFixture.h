// A Disk Map model over a small real folder tree in a temp dir, mapped by a
// real walk, for the tests of the screens, the canvas and the info bar.
#pragma once

#include "app/diskmap/DiskMapModel.h"
#include "app/toolkit/sound/SoundPlayer.h"
#include "app/window/AppModel.h"

#include "support/TestSupport.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace brightnook::test {

class MapFixture : public ::testing::Test {
protected:
    // home/
    //   media/film.mkv (600 KB), media/clips/take.mov (300 KB)
    //   docs/report.pdf (200 KB), docs/deep/er/notes.pdf (120 KB)
    //   a few small files beside them
    MapFixture() {
        AppModel::Environment environment;
        environment.paths = SystemPaths::sandbox(temp.path());
        environment.fullDiskAccess = [] { return true; };
        environment.volumeSpace = [](const std::string&) { return DiskUsage::VolumeSpace{1, 2}; };
        environment.sounds = &sounds;
        app = std::make_unique<AppModel>(environment);
        writeFile(temp / "home/media/film.mkv", std::string(600'000, 'f'));
        writeFile(temp / "home/media/clips/take.mov", std::string(300'000, 't'));
        writeFile(temp / "home/docs/report.pdf", std::string(200'000, 'r'));
        writeFile(temp / "home/docs/deep/er/notes.pdf", std::string(120'000, 'n'));
        for (int i = 0; i < 4; ++i) writeFile(temp / ("home/docs/note" + std::to_string(i) + ".txt"), "hi");
    }

    std::unique_ptr<DiskMapModel> makeModel() {
        DiskMapModel::Environment environment;
        environment.volumes = [this] { return volumes; };
        environment.usedSpace = [this](const std::string&) { return used; };
        environment.pickFolder = [this] { return picked; };
        environment.reveal = [this](const std::string& path, bool selectItem) {
            revealed.emplace_back(path, selectItem);
        };
        return std::make_unique<DiskMapModel>(*app, environment);
    }

    // Runs the event loop until the model has no walk or measurement left.
    static bool waitUntilIdle(DiskMapModel& model) {
        bool idle = false;
        model.whenIdle([&] { idle = true; });
        return QTest::qWaitFor([&] { return idle; }, 60'000);
    }

    // A model with the home folder mapped.
    std::unique_ptr<DiskMapModel> mapped() {
        auto model = makeModel();
        model->start();
        EXPECT_TRUE(waitUntilIdle(*model));
        EXPECT_EQ(model->stage(), DiskMapModel::Stage::results);
        return model;
    }

    // The node at `relative` below the root of the model's tree.
    static std::shared_ptr<DiskNode> node(const DiskMapModel& model, const std::string& relative) {
        std::shared_ptr<DiskNode> at = model.tree();
        std::size_t start = 0;
        while (at && start <= relative.size()) {
            const std::size_t slash = relative.find('/', start);
            const std::string name =
                relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            std::shared_ptr<DiskNode> next;
            for (const auto& child : at->children)
                if (child->name == name) next = child;
            at = next;
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        return at;
    }

    static std::shared_ptr<DiskNode> childOfKind(const DiskNode& folder, DiskNode::Kind kind) {
        for (const auto& child : folder.children)
            if (child->kind == kind) return child;
        return nullptr;
    }

    TempDir temp;
    SoundPlayer sounds{QStringLiteral("/nonexistent")};
    std::unique_ptr<AppModel> app;
    std::vector<platform::Volume> volumes;
    std::optional<std::int64_t> used;
    std::optional<std::string> picked; // what the folder dialog answers
    std::vector<std::pair<std::string, bool>> revealed;
};

} // namespace brightnook::test
