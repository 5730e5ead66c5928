// The one way a test waits for something another thread or process does:
// poll a condition until it holds, with a generous deadline. In a suite with
// Qt's test library the GUI thread's events run between polls, so queued
// calls and deferred deletes arrive while it waits.
#pragma once

#include <chrono>
#include <thread>

#ifdef QT_TESTLIB_LIB
#include <QTest>
#endif

namespace brightnook::test {

// Answers whether `condition` held before `timeout` passed. The deadline
// only bounds a failing wait: slimming real apps under the sanitizers on a
// busy two-core machine takes tens of seconds.
template <class Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
#ifdef QT_TESTLIB_LIB
    return QTest::qWaitFor(condition, int(timeout.count()));
#else
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
#endif
}

} // namespace brightnook::test
