// The watchdog for file-system calls that may block for a very long time, and
// the process-wide list of paths it gave up on.
//
// A guarded call runs on a thread of its own; the caller waits only as long as
// the body keeps reporting progress with beat(). When the body stays silent
// for longer than its limit, the caller gets nothing back, the path joins the
// held-up list, and the body's thread is left to finish on its own.
#pragma once

#include "core/foundation/SystemPaths.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace brightnook {

namespace detail {
// A body that returns nothing yields std::monostate, so its call still tells
// "finished" from "abandoned".
template <class T>
struct PatienceValue {
    using type = T;
};
template <>
struct PatienceValue<void> {
    using type = std::monostate;
};
} // namespace detail

class Patience final {
public:
    // The time limit every caller passes, in seconds.
    static constexpr double limit = 5.0;
    // The stack size of the thread a guarded call runs on: what reads files
    // from the outside (bundles, launch jobs) has this much and no more.
    static constexpr std::size_t stackSize = std::size_t(1) << 20;
    // 1 second while the held-up list is not empty, otherwise `limit`.
    static double currentLimit();

    Patience(const Patience&) = delete;
    Patience& operator=(const Patience&) = delete;

    // Reports progress; cheap enough to call once per entry.
    void beat();
    // True once the caller has given up on this body.
    bool isAbandoned() const;

    // Runs body(Patience&) on a thread of its own (stackSize) and returns its
    // value, or nullopt when the body stayed silent for the limit and was
    // abandoned (its path then joins the held-up list), when it threw, or when
    // no thread could be created. The body may outlive this call: everything
    // it uses must be owned by it (captured by value or through shared_ptr).
    template <class Body>
    static auto run(const std::string& on, double limit, Body body)
        -> std::optional<typename detail::PatienceValue<std::invoke_result_t<Body&, Patience&>>::type>;

    // Keeps file-system calls on this thread from downloading evicted cloud
    // files. Linux has no such files, so there is nothing to set.
    static void leaveTheCloudAlone();

    // The held-up list: one list for the whole process, in the order the paths
    // were given up on, duplicates kept.
    static void heldUp(const std::string& path);
    static std::vector<std::string> stuck();
    static void startOver();

    // Threads given up on (guarded calls abandoned here, a walker's readers)
    // that are still running, most likely blocked in the kernel inside a
    // folder the system holds up. Whoever gives up on a thread counts it, and
    // the thread counts itself out when it ends. At quit, a process with such
    // threads ends without waiting for them.
    static void gaveUpOnThread();
    static void threadGivenUpOnEnded();
    static int threadsGivenUpOn();

    // Files a scan left out on purpose, each with its reason ("path: why"):
    // kept beside the held-up list (and cleared with it) for the scan log, but
    // not counted as held up.
    static void note(const std::string& line);
    static std::vector<std::string> notes();

    // Appends one entry for the held-up list and the notes to the scan log
    // (SystemPaths::scanLog()); does nothing while both are
    // empty. Neither is cleared.
    static void keepRecord(const SystemPaths& paths);

private:
    Patience() = default;

    // The limit a call waits with: 1 second when the held-up list is not empty
    // and `limit` is longer, otherwise `limit`.
    static double effectiveLimit(double limit);
    // Starts `block` on a thread of its own; false when that failed.
    static bool start(std::function<void()> block);
    // Waits until finish() or until the body was silent for `limit` seconds;
    // false when it gave up (the path is then recorded).
    bool waitForBody(const std::string& on, double limit);
    void finish();

    mutable std::mutex lock_;
    std::condition_variable finished_;
    std::int64_t beats_ = 0;
    bool abandoned_ = false;
    bool done_ = false;
};

template <class Body>
auto Patience::run(const std::string& on, double limit, Body body)
    -> std::optional<typename detail::PatienceValue<std::invoke_result_t<Body&, Patience&>>::type> {
    using Value = typename detail::PatienceValue<std::invoke_result_t<Body&, Patience&>>::type;

    const double effective = effectiveLimit(limit);
    // Shared with the body's thread, which may outlive this call.
    std::shared_ptr<Patience> patience(new Patience());
    auto box = std::make_shared<std::optional<Value>>();
    auto held = std::make_shared<Body>(std::move(body));

    const bool started = start([patience, box, held] {
        leaveTheCloudAlone();
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<Body&, Patience&>>) {
                std::invoke(*held, *patience);
                box->emplace();
            } else {
                box->emplace(std::invoke(*held, *patience));
            }
        } catch (...) {
            // A body that throws has no value; nothing leaves the thread.
        }
        patience->finish();
    });
    if (!started) return std::nullopt;
    if (!patience->waitForBody(on, effective)) return std::nullopt;
    // finish() happened before the wait returned, so the box is complete.
    return std::move(*box);
}

} // namespace brightnook
