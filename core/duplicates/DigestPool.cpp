#include "core/duplicates/DigestPool.h"

#include "core/foundation/Patience.h"
#include "core/platform/Processors.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include <openssl/crypto.h>

namespace brightnook {

namespace {
using Clock = std::chrono::steady_clock;
} // namespace

// One reading thread and what its watcher knows of it.
struct Reader final : DuplicateFinder::Watch {
    std::atomic<std::int64_t> beats{0};
    std::atomic<bool> abandoned{false};
    // Under the pool's lock:
    bool busy = false;
    bool ended = false; // its thread is done with the digest library
    std::string path;
    std::int64_t seen = 0;
    Clock::time_point since;

    void beat() override { beats.fetch_add(1, std::memory_order_relaxed); }
    bool isAbandoned() const override { return abandoned.load(std::memory_order_relaxed); }
};

struct DigestPool::State {
    std::mutex lock;
    std::condition_variable work;     // readers wait for jobs
    std::condition_variable finished; // the watcher waits for results
    std::condition_variable ended;    // the pool's end waits for idle readers
    std::deque<Job> queue;
    std::vector<std::shared_ptr<Reader>> readers;
    std::map<std::string, DuplicateFinder::Digest> results;
    DuplicateFinder::PathReadFunction read;
    std::size_t pending = 0; // jobs queued or being read, not given up on
    bool stopping = false;

    // Starts a reader in `slot`; false when no thread could be made.
    static bool startReader(const std::shared_ptr<State>& state, std::size_t slot);
    static void serve(const std::shared_ptr<State>& state, const std::shared_ptr<Reader>& me);
};

bool DigestPool::State::startReader(const std::shared_ptr<State>& state, std::size_t slot) {
    auto reader = std::make_shared<Reader>();
    state->readers[slot] = reader;
    const bool started = platform::startThread([state, reader] { serve(state, reader); });
    if (!started) state->readers[slot].reset();
    return started;
}

void DigestPool::State::serve(const std::shared_ptr<State>& state, const std::shared_ptr<Reader>& me) {
    // A reader is never joined, so the process may end while one is on its
    // way out: what the digest library keeps for this thread is freed here,
    // while the thread still holds it, not in the thread's own ending; and
    // the pool's end waits for that in an idle reader, so a process that
    // ends right after a search never ends the library under one.
    struct ThreadState {
        const std::shared_ptr<State>& state;
        Reader& me;
        ~ThreadState() {
            OPENSSL_thread_stop();
            {
                std::lock_guard guard(state->lock);
                me.ended = true;
            }
            state->ended.notify_all();
        }
    } threadState{state, *me};
    for (;;) {
        Job job;
        DuplicateFinder::PathReadFunction read;
        {
            std::unique_lock guard(state->lock);
            state->work.wait(guard, [&] { return state->stopping || !state->queue.empty(); });
            if (state->queue.empty()) return; // stopping
            job = std::move(state->queue.front());
            state->queue.pop_front();
            me->busy = true;
            me->path = job.path;
            me->seen = me->beats.load();
            me->since = Clock::now();
            read = state->read;
        }
        Patience::leaveTheCloudAlone();
        DuplicateFinder::ReadFunction counted;
        if (read) counted = [&read, &job](std::int64_t bytes) { read(job.path, bytes); };
        std::optional<DuplicateFinder::Digest> digest;
        try {
            digest = DuplicateFinder::digest(job.path, job.size, job.whole, *me, counted);
        } catch (...) {
            // Out of memory for a buffer: no digest for this file.
        }
        {
            std::lock_guard guard(state->lock);
            // Given up on: the watcher has replaced this reader and moved on.
            if (me->isAbandoned()) return;
            me->busy = false;
            if (digest) state->results.insert_or_assign(job.path, std::move(*digest));
            --state->pending;
        }
        state->finished.notify_all();
    }
}

DigestPool::DigestPool(int width) : state_(std::make_shared<State>()) {
    state_->readers.resize(static_cast<std::size_t>(std::max(width, 1)));
}

DigestPool::~DigestPool() {
    std::unique_lock guard(state_->lock);
    state_->stopping = true;
    state_->queue.clear();
    state_->work.notify_all();
    // Idle readers end at once; one still inside a file is not waited for.
    // The bound only keeps a thread the system never runs from holding the
    // caller.
    state_->ended.wait_for(guard, std::chrono::seconds(10), [&] {
        return std::all_of(state_->readers.begin(), state_->readers.end(), [](const std::shared_ptr<Reader>& reader) {
            return !reader || reader->ended || reader->busy;
        });
    });
}

std::map<std::string, DuplicateFinder::Digest> DigestPool::run(const std::vector<Job>& jobs,
                                                               const DuplicateFinder::PathReadFunction& read,
                                                               const std::function<bool()>& cancelled) {
    auto& state = *state_;
    std::unique_lock guard(state.lock);
    state.results.clear();
    state.read = read;
    state.queue.assign(jobs.begin(), jobs.end());
    state.pending = jobs.size();
    for (std::size_t slot = 0; slot < state.readers.size() && slot < jobs.size(); ++slot)
        if (!state.readers[slot]) State::startReader(state_, slot);
    if (std::none_of(state.readers.begin(), state.readers.end(), [](const auto& reader) { return reader; })) {
        // No thread at all: nothing can be read.
        state.queue.clear();
        state.pending = 0;
    }
    guard.unlock();
    state.work.notify_all();
    guard.lock();

    while (state.pending > 0) {
        const double limit = Patience::currentLimit();
        const auto slice =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::min(limit / 2, 0.25)));
        state.finished.wait_for(guard, slice);

        if (cancelled && !state.queue.empty()) {
            guard.unlock();
            const bool stop = cancelled();
            guard.lock();
            if (stop) {
                state.pending -= state.queue.size();
                state.queue.clear();
            }
        }

        const auto now = Clock::now();
        for (std::size_t slot = 0; slot < state.readers.size(); ++slot) {
            auto& reader = state.readers[slot];
            if (!reader || !reader->busy) continue;
            const std::int64_t beats = reader->beats.load();
            if (beats != reader->seen) {
                reader->seen = beats;
                reader->since = now;
                continue;
            }
            if (std::chrono::duration<double>(now - reader->since).count() < limit) continue;
            // Silent for the limit: give the file up and put a new reader in.
            reader->abandoned = true;
            const std::string path = reader->path;
            --state.pending;
            if (!State::startReader(state_, slot) &&
                std::none_of(state.readers.begin(), state.readers.end(), [](const auto& r) { return r; })) {
                state.pending -= state.queue.size();
                state.queue.clear();
            }
            guard.unlock();
            Patience::heldUp(path);
            state.work.notify_all();
            guard.lock();
        }
    }
    state.read = nullptr;
    return std::move(state.results);
}

} // namespace brightnook
