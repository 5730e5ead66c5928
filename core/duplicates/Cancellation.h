// A request to stop a long search, made from any thread. The search checks
// it at its own safe points and may hand it a way to stop work that blocks
// (a walk) sooner.
#pragma once

#include <functional>
#include <mutex>

namespace brightnook {

class Cancellation final {
public:
    Cancellation() = default;
    Cancellation(const Cancellation&) = delete;
    Cancellation& operator=(const Cancellation&) = delete;

    // Marks the search cancelled and runs the current stop action, once. The
    // action runs under the lock, so it never outlives its Handler; it must
    // return at once and never call back in here.
    void cancel() {
        std::lock_guard guard(lock_);
        if (cancelled_) return;
        cancelled_ = true;
        if (stop_) stop_();
    }

    bool isCancelled() const {
        std::lock_guard guard(lock_);
        return cancelled_;
    }

    // While it lives, cancel() runs `stop` (at once, when already cancelled).
    class Handler final {
    public:
        Handler(Cancellation* owner, std::function<void()> stop) : owner_(owner) {
            if (!owner_) return;
            bool already;
            {
                std::lock_guard guard(owner_->lock_);
                owner_->stop_ = stop;
                already = owner_->cancelled_;
            }
            if (already) stop();
        }
        ~Handler() {
            if (!owner_) return;
            std::lock_guard guard(owner_->lock_);
            owner_->stop_ = nullptr;
        }
        Handler(const Handler&) = delete;
        Handler& operator=(const Handler&) = delete;

    private:
        Cancellation* owner_;
    };

private:
    mutable std::mutex lock_;
    bool cancelled_ = false;
    std::function<void()> stop_;
};

} // namespace brightnook
