// A tool's two pages on its screen: the hero (welcome and scan) and the
// results. They come and go with the tool's phase, each with a spring, and
// the hero shows the scan as it goes.
#pragma once

#include "app/toolkit/model/ToolModel.h"

#include <QObject>

class QWidget;

namespace brightnook {

class HeroScreen;
class Presence;

class ToolPages final : public QObject {
public:
    // Both pages are children of `screen`; `model` is the tool's.
    ToolPages(QWidget& screen, const ToolModel& model, HeroScreen& hero, QWidget& results);

    // The welcome and the scan show the hero; every later phase the results.
    static bool showsHero(Phase phase);

    // Brings in the page of the model's phase and sends the other away.
    void followPhase(bool animated);
    // The scan's progress, name and icon on the hero.
    void followScan();

private:
    // A hero out of sight and at rest takes the state of the phase.
    void settleHiddenHero();

    QWidget& screen_;
    const ToolModel& model_;
    HeroScreen& hero_;
    QWidget& results_;
    Presence* heroPresence_;
    Presence* resultsPresence_;
};

} // namespace brightnook
