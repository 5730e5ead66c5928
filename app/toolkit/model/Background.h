// Work off the GUI thread, and the one way back to it.
//
// Work runs on a QThreadPool; what it reports comes back as a queued call on
// the GUI thread and is handed to its receiver (a QObject that lives on the
// GUI thread) only if the receiver still lives then. The rules, for every
// user:
// - The pool. Work that touches its receiver (`this` of a model) runs on a
//   pool the receiver owns as its last member: the pool's destructor waits
//   for the running and queued work while the rest of the receiver is still
//   whole. Work that uses only what it captured by value may run on the
//   global pool and outlive its receiver (cancel it through a flag of its
//   own when it is long).
// - A result whose receiver is gone is dropped on the GUI thread; the work
//   is never told.
// - What one thread posts arrives in the order it was posted.
#pragma once

#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace brightnook::Background {

// The way back to one receiver: made on the GUI thread while the receiver
// lives, copied into the work, used from any thread.
class Return final {
public:
    explicit Return(const QObject* receiver) : receiver_(receiver) {}

    // Runs `deliver` on the GUI thread, unless the receiver is gone by then.
    // `deliver` may be move-only.
    template <class Deliver>
    void post(Deliver deliver) const {
        auto held = std::make_shared<Deliver>(std::move(deliver));
        send([held] { (*held)(); });
    }

private:
    void send(std::function<void()> deliver) const;

    QPointer<const QObject> receiver_;
};

// Runs `work` on `pool`, then `then` with its result (nothing when `work`
// returns nothing) on the GUI thread, unless `receiver` is gone by then.
// Queued work of a higher `priority` starts first.
template <class Work, class Then>
void run(QThreadPool& pool, const QObject* receiver, Work work, Then then, int priority = 0) {
    pool.start(
        [back = Return(receiver), work = std::move(work), then = std::move(then)]() mutable {
            if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
                work();
                back.post(std::move(then));
            } else {
                back.post([then = std::move(then), result = work()]() mutable { then(std::move(result)); });
            }
        },
        priority);
}

} // namespace brightnook::Background
