/*
 * Implements the watchdog. run starts the body on its own thread, and waitForBody polls in short
 * slices, restarting its silence clock whenever the beat count changes. After a full limit of
 * silence it marks the call abandoned, counts the thread and records the path. The body's finish()
 * sets done and, when the caller already gave up, counts that thread back out. One process-wide
 * record keeps held-up paths and notes under one mutex. effectiveLimit cuts waits to 1 second once
 * anything is held up, and keepRecord appends a log entry through run itself.
 */
#include "core/foundation/Patience.h"

#include "core/platform/MainBundle.h"
#include "core/platform/Processors.h"
#include "core/platform/SystemInfo.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace brightnook {

namespace {

// The held-up list. Never destroyed, so a thread still running at exit can
// never meet a dead list.
struct Record {
    std::mutex lock;
    std::vector<std::string> items;
    std::vector<std::string> notes;
};

Record& record() {
    static Record* const shared = new Record();
    return *shared;
}

std::string utcTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    // The format yields 20 characters, well inside the 32-byte buffer. strftime would return 0,
    // giving an empty string, only if the text did not fit.
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return std::string(text, length);
}

// Writes all of `text`, going on after short writes and interruptions.
void writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) continue;
        // A failed or zero-byte write just stops. The log entry may then be partly written, and
        // nothing is reported.
        if (written <= 0) return;
        done += static_cast<size_t>(written);
    }
}

} // namespace

double Patience::currentLimit() {
    Record& list = record();
    std::lock_guard guard(list.lock);
    return list.items.empty() ? limit : 1.0;
}

void Patience::beat() {
    std::lock_guard guard(lock_);
    ++beats_;
}

bool Patience::isAbandoned() const {
    std::lock_guard guard(lock_);
    return abandoned_;
}

void Patience::leaveTheCloudAlone() {}

void Patience::heldUp(const std::string& path) {
    Record& list = record();
    std::lock_guard guard(list.lock);
    list.items.push_back(path);
}

std::vector<std::string> Patience::stuck() {
    Record& list = record();
    std::lock_guard guard(list.lock);
    return list.items;
}

void Patience::startOver() {
    Record& list = record();
    std::lock_guard guard(list.lock);
    list.items.clear();
    list.notes.clear();
}

void Patience::note(const std::string& line) {
    Record& list = record();
    std::lock_guard guard(list.lock);
    list.notes.push_back(line);
}

std::vector<std::string> Patience::notes() {
    Record& list = record();
    std::lock_guard guard(list.lock);
    return list.notes;
}

double Patience::effectiveLimit(double limit) {
    size_t count = 0;
    {
        Record& list = record();
        std::lock_guard guard(list.lock);
        count = list.items.size();
    }
    // A limit of a second or less is kept as it is.
    return count != 0 && limit > 1.0 ? 1.0 : limit;
}

bool Patience::start(std::function<void()> block) { return platform::startThread(std::move(block), stackSize); }

namespace {
std::atomic<int> givenUp{0}; // threads given up on that have not ended yet
} // namespace

void Patience::gaveUpOnThread() { givenUp.fetch_add(1, std::memory_order_relaxed); }

void Patience::threadGivenUpOnEnded() { givenUp.fetch_sub(1, std::memory_order_relaxed); }

int Patience::threadsGivenUpOn() { return givenUp.load(std::memory_order_relaxed); }

void Patience::finish() {
    {
        std::lock_guard guard(lock_);
        done_ = true;
        // abandoned_ is read under the same lock the waiter set it under. The decrement therefore
        // always follows that waiter's gaveUpOnThread.
        if (abandoned_) threadGivenUpOnEnded();
    }
    finished_.notify_all();
}

bool Patience::waitForBody(const std::string& on, double limit) {
    using Clock = std::chrono::steady_clock;
    const auto limitDuration = std::chrono::duration<double>(std::max(limit, 0.0));
    // Half the limit, capped at 0.25 s: a limit of 5.0 polls every 0.25 s, and 0.3 every 0.15 s. A
    // limit of 0 gives a zero slice, so an unfinished body is abandoned at the first check.
    const auto slice =
        std::chrono::duration_cast<Clock::duration>(std::min(limitDuration / 2, std::chrono::duration<double>(0.25)));

    auto start = Clock::now();
    std::int64_t lastSeen = 0;
    std::unique_lock guard(lock_);
    for (;;) {
        const auto deadline = Clock::now() + slice;
        // Spurious wake-ups go back to waiting until the slice is over.
        if (finished_.wait_until(guard, deadline, [this] { return done_; })) return true;

        const auto now = Clock::now();
        // Any beat since the last look, including one before the wait began, restarts the silence
        // clock. A body that beats at least once per limit is therefore never abandoned.
        if (beats_ != lastSeen) {
            lastSeen = beats_;
            start = now;
            continue;
        }
        if (std::chrono::duration<double>(now - start) >= limitDuration) {
            // This is set while done_ is known false under the lock, so the body's later finish()
            // sees it. The lock is released before heldUp, so this thread never holds both
            // mutexes.
            abandoned_ = true;
            gaveUpOnThread();
            guard.unlock();
            heldUp(on);
            return false;
        }
    }
}

void Patience::keepRecord(const SystemPaths& paths) {
    const std::vector<std::string> items = stuck();
    const std::vector<std::string> skipped = notes();
    if (items.empty() && skipped.empty()) return;

    const platform::MainBundleInfo bundle = platform::mainBundle();
    const auto build = bundle.info.find("CFBundleVersion");
    // One header line: UTC time, system name and version, CFBundleVersion (or "?"), bundle path
    // and full disk access. Each held-up path and each note then follows on its own line, indented
    // two spaces.
    std::string text = utcTimestamp() + " " + platform::systemName() + " " + platform::systemVersionString() +
        ", build " + (build != bundle.info.end() ? build->second : std::string("?")) + ", " + bundle.path +
        ", full disk access: " + (platform::hasFullDiskAccess() ? "true" : "false") + "\n";
    for (const std::string& item : items) text += "  " + item + "\n";
    for (const std::string& line : skipped) text += "  " + line + "\n";

    const std::string file = paths.scanLog();
    const std::string folder = deletingLastComponent(file);
    // The append is itself guarded, so a log folder that blocks cannot hang the caller. The lambda
    // captures copies because the body may outlive this call.
    run(file, limit, [folder, file, text](Patience&) {
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        // One appending open: an existing log is only ever added to.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        // When the log cannot be opened, the entry is dropped silently.
        if (fd < 0) return;
        writeAll(fd, text);
        ::close(fd);
    });
}

} // namespace brightnook
