/*
 * Turns SIGTERM into the received() signal on the event loop's thread. The handler writes one byte
 * into one end of a nonblocking socket pair, and a QSocketNotifier on the other end drains it and
 * emits. The write end is shared through writeEnd, so only one instance holds it at a time.
 */
#include "app/update/TerminationSignal.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>

#include <sys/socket.h>
#include <unistd.h>

namespace brightnook {
namespace {

std::atomic<int> writeEnd{-1};

void onTerminate(int) {
    // errno is kept so that the handler's write cannot change what the interrupted code sees.
    const int saved = errno;
    const int fd = writeEnd.load();
    const char byte = 1;
    if (fd >= 0) (void)!::write(fd, &byte, 1);
    errno = saved;
}

} // namespace

TerminationSignal::TerminationSignal(QObject* parent) : QObject(parent) {
    if (writeEnd.load() >= 0) return; // another instance has it
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sockets_) != 0) return;
    writeEnd.store(sockets_[0]);
    struct sigaction action {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    installed_ = ::sigaction(SIGTERM, &action, &previous_) == 0;
    notifier_ = std::make_unique<QSocketNotifier>(sockets_[1], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        while (::read(sockets_[1], bytes, sizeof bytes) > 0) {}
        Q_EMIT received();
    });
}

TerminationSignal::~TerminationSignal() {
    if (installed_) ::sigaction(SIGTERM, &previous_, nullptr);
    notifier_.reset();
    if (sockets_[0] >= 0) {
        // Cleared before the close, so a signal that arrives late never writes to a closed
        // descriptor.
        writeEnd.store(-1);
        ::close(sockets_[0]);
        ::close(sockets_[1]);
    }
}

} // namespace brightnook
