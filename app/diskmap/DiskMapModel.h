// The Disk Map tool's model. It never covers the window.
#pragma once

#include <QObject>

namespace brightnook {

class AppModel;

class DiskMapModel final : public QObject {
    Q_OBJECT

public:
    // Keeps a reference to `app`, which outlives it; starts no walk.
    explicit DiskMapModel(AppModel& app, QObject* parent = nullptr);

    AppModel& app() const { return app_; }

private:
    AppModel& app_;
};

} // namespace brightnook
