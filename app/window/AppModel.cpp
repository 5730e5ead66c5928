/*
 * Builds the tool models and keeps the window-wide theme and busy flag derived from them. The
 * constructor makes all four models as children of this object, seeds the cached theme name and
 * busy flag, then connects each removal tool's phase, celebration and restore signals to
 * `recomputeDerived`. That method and `sectionSettled` re-derive both values and emit a signal
 * only when one actually changed.
 */
#include "app/window/AppModel.h"

#include "app/diskmap/DiskMapModel.h"
#include "app/duplicates/DuplicatesModel.h"
#include "app/slimdown/SlimmerModel.h"
#include "app/toolkit/model/Assign.h"
#include "app/uninstaller/UninstallerModel.h"

#include <algorithm>

namespace brightnook {

AppModel::AppModel(QObject* parent) : AppModel(Environment{}, parent) {}

AppModel::AppModel(Environment environment, QObject* parent) : AppState(std::move(environment), parent) {
    // The tool models read `paths` while they are made, so the state is whole first.
    uninstaller_ = new UninstallerModel(*this, this);
    slimmer_ = new SlimmerModel(*this, this);
    duplicates_ = new DuplicatesModel(*this, this);
    diskMap_ = new DiskMapModel(*this, this);
    // The disk map is left out, so it never affects the theme or the busy flag.
    tools_ = {uninstaller_, slimmer_, duplicates_};

    // Seeded before the signals are connected, so the first recompute signals only real changes.
    themeName_ = theme().name;
    busy_ = isBusy();
    watchTools();
    refreshDisk();
}

AppModel::~AppModel() = default;

ToolModel* AppModel::tool(Section section) const {
    switch (section) {
        case Section::uninstall:
            return uninstaller_;
        case Section::slim:
            return slimmer_;
        case Section::duplicates:
            return duplicates_;
        case Section::map:
            // The map section has no `ToolModel`; callers get null and must check for it.
            return nullptr;
    }
    return nullptr;
}

void AppModel::watchTools() {
    for (ToolModel* tool : tools_) {
        connect(tool, &ToolModel::phaseChanged, this, &AppModel::recomputeDerived);
        connect(tool, &ToolModel::celebrationChanged, this, &AppModel::recomputeDerived);
        connect(tool, &ToolModel::isRestoringChanged, this, &AppModel::recomputeDerived);
    }
}

void AppModel::sectionSettled() {
    // A search of the home folder is no work to leave running behind another tool.
    if (section() != Section::duplicates) duplicates_->stopScan();
    // A new section can change the palette, so the theme is re-derived here.
    recomputeDerived();
}

void AppModel::recomputeDerived() {
    if (assign(themeName_, theme().name)) Q_EMIT themeChanged();
    if (assign(busy_, isBusy())) Q_EMIT isBusyChanged();
}

const Theme& AppModel::theme() const {
    // A tool in `done` whose celebration reports 0 bytes keeps the section palette; only a
    // positive byte count turns it mint.
    const bool celebrates = std::any_of(tools_.begin(), tools_.end(), [](const ToolModel* tool) {
        return tool->phase() == Phase::done && tool->celebration() && tool->celebration()->bytes > 0;
    });
    return celebrates ? Theme::mint() : brightnook::theme(section());
}

bool AppModel::isBusy() const {
    return std::any_of(tools_.begin(), tools_.end(),
                       [](const ToolModel* tool) { return tool->phase() == Phase::cleaning || tool->isRestoring(); });
}

} // namespace brightnook
