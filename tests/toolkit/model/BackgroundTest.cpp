#include "app/toolkit/model/Background.h"
#include "tests/support/Polling.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace brightnook {
namespace {

// Runs the GUI thread's queue until a call posted now has come through: what
// was posted before it has had its turn by then.
void drainQueue() {
    QObject marker;
    bool through = false;
    Background::Return(&marker).post([&through] { through = true; });
    ASSERT_TRUE(test::waitUntil([&] { return through; }));
}

TEST(BackgroundTest, WorkRunsElsewhereAndItsResultComesBackOnTheGuiThread) {
    QThreadPool pool;
    QObject receiver;
    QThread* workThread = nullptr;
    QThread* thenThread = nullptr;
    std::optional<std::unique_ptr<std::string>> result; // a result that can only move
    Background::run(
        pool, &receiver,
        [&] {
            workThread = QThread::currentThread();
            return std::make_unique<std::string>("done");
        },
        [&](std::unique_ptr<std::string> value) {
            thenThread = QThread::currentThread();
            result = std::move(value);
        });
    ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(**result, "done");
    EXPECT_NE(workThread, QCoreApplication::instance()->thread());
    EXPECT_EQ(thenThread, QCoreApplication::instance()->thread());

    bool ran = false, delivered = false; // work that returns nothing
    Background::run(
        pool, &receiver, [&] { ran = true; }, [&] { delivered = ran; });
    ASSERT_TRUE(test::waitUntil([&] { return delivered; }));
}

TEST(BackgroundTest, AResultWhoseReceiverIsGoneIsDropped) {
    QThreadPool pool;
    auto receiver = std::make_unique<QObject>();
    std::promise<void> release;
    bool worked = false, delivered = false;
    Background::run(
        pool, receiver.get(),
        [&, wait = release.get_future().share()] {
            wait.wait();
            worked = true;
            return 7;
        },
        [&](int) { delivered = true; });
    receiver.reset(); // gone while the work still runs
    release.set_value();
    pool.waitForDone();
    drainQueue();
    EXPECT_TRUE(worked);
    EXPECT_FALSE(delivered);
}

TEST(BackgroundTest, WhatOneThreadPostsArrivesInOrder) {
    QObject receiver;
    std::vector<int> arrived;
    std::thread worker([back = Background::Return(&receiver), &arrived] {
        for (int i = 0; i < 100; ++i) back.post([i, &arrived] { arrived.push_back(i); });
    });
    worker.join();
    ASSERT_TRUE(test::waitUntil([&] { return arrived.size() == 100; }));
    for (int i = 0; i < 100; ++i) EXPECT_EQ(arrived[std::size_t(i)], i);
}

// A model whose work touches `this` owns its pool as its last member.
class Model final : public QObject {
public:
    void start(std::shared_future<void> release, std::promise<void>& started) {
        Background::run(
            pool_, this,
            [this, release, &started] {
                started.set_value();
                release.wait();
                touched_ = "by the work";
                return touched_;
            },
            [this](std::string value) { delivered_ = value; });
    }
    std::string touched_;
    std::string delivered_;

private:
    QThreadPool pool_;
};

TEST(BackgroundTest, AModelsDestructorWaitsForItsWorkAndDropsTheResult) {
    auto model = std::make_unique<Model>();
    std::promise<void> release;
    std::promise<void> started;
    model->start(release.get_future().share(), started);
    started.get_future().wait();
    // Released from another thread while the GUI thread is inside the destructor (or before it).
    std::thread releaser([&] { release.set_value(); });
    // Returns only once the work has ended: the work wrote to a whole model
    // (the address sanitizer would catch a write to a freed one).
    model.reset();
    releaser.join();
    drainQueue(); // the result was posted, and found no receiver
}

} // namespace
} // namespace brightnook
