#include "app/toolkit/widgets/ToolPages.h"

#include "app/toolkit/look/Presence.h"
#include "app/toolkit/widgets/HeroScreen.h"

#include <QTimer>
#include <QWidget>

namespace brightnook {

namespace {

constexpr Spring phaseSpring{0.6, 1.0};

} // namespace

ToolPages::ToolPages(QWidget& screen, const ToolModel& model, HeroScreen& hero, QWidget& results)
    : QObject(&screen),
      screen_(screen),
      model_(model),
      hero_(hero),
      results_(results),
      heroPresence_(new Presence(&hero, phaseSpring)),
      resultsPresence_(new Presence(&results, phaseSpring, 0.98)) {
    // Once out of sight, the hero that went takes the state of the phase.
    heroPresence_->onFrame = [this](double) { settleHiddenHero(); };
}

void ToolPages::settleHiddenHero() {
    if (!heroPresence_->isShown() && !heroPresence_->isMoving())
        hero_.setScanning(model_.phase() == Phase::scanning, false);
}

bool ToolPages::showsHero(Phase phase) { return phase == Phase::welcome || phase == Phase::scanning; }

void ToolPages::followPhase(bool animated) {
    const bool hero = showsHero(model_.phase());
    animated = animated && screen_.isVisible();
    // The hero on screen animates into its scanning state; one that comes
    // in takes it at once, so its picture shows it as it will stand. One
    // that goes keeps its state while it fades.
    if (hero || !animated) hero_.setScanning(model_.phase() == Phase::scanning, animated && hero_.isVisible());
    Presence* coming = hero ? heroPresence_ : resultsPresence_;
    Presence* going = hero ? resultsPresence_ : heroPresence_;
    if (!animated || coming->isShown()) {
        going->setShown(false, animated);
        coming->setShown(true, animated);
        // A hero already out of sight (a scan that ended before it came
        // back) has no frames to come: it takes the phase's state now.
        settleHiddenHero();
    } else {
        // Taking the picture of a page is work of its own: each is taken on
        // a turn of the event loop of its own (the page that goes, then the
        // page that comes), so the window draws frames in between and the
        // change of the model is not held up either.
        auto stillComing = [this, coming] { return (coming == heroPresence_) == showsHero(model_.phase()); };
        QTimer::singleShot(0, this, [this, coming, going, stillComing] {
            if (!stillComing()) return;
            going->setShown(false);
            settleHiddenHero();
            QTimer::singleShot(0, this, [coming, stillComing] {
                if (stillComing()) coming->setShown(true);
            });
        });
    }
    followScan();
    // What comes in lies above what goes.
    (hero ? static_cast<QWidget&>(hero_) : results_).raise();
}

void ToolPages::followScan() {
    hero_.setProgress(model_.scanProgress());
    hero_.setScanningName(model_.scanningName());
    hero_.setScanningIcon(model_.scanningIcon());
}

} // namespace brightnook
