// SIGTERM as a Qt signal on the GUI thread: the handler only writes a byte
// into a socket pair that the event loop watches.
#pragma once

#include <QObject>

#include <memory>
#include <signal.h>

class QSocketNotifier;

namespace brightnook {

class TerminationSignal final : public QObject {
    Q_OBJECT

public:
    // Installs the handler; one instance at a time. The previous handling of
    // SIGTERM comes back when the instance goes.
    explicit TerminationSignal(QObject* parent = nullptr);
    ~TerminationSignal() override;

Q_SIGNALS:
    void received();

private:
    int sockets_[2] = {-1, -1};
    struct sigaction previous_ {};
    bool installed_ = false;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace brightnook
