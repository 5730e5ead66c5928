/*
 * Builds the card as a column of caption, free-space figure, used-space bar and lifetime line,
 * then refreshes them whenever the model reports a change in free space, total, lifetime bytes or
 * section. A new free-space figure either jumps at once or rolls there. In the rolling case, a
 * spring-driven value is stepped by a frame timer that calls showCount until the value settles.
 */
#include "app/toolkit/widgets/DiskCard.h"

#include "app/toolkit/look/Fonts.h"
#include "app/toolkit/look/TextLook.h"
#include "app/toolkit/model/AppState.h"
#include "app/toolkit/model/Format.h"
#include "app/toolkit/widgets/Controls.h"
#include "app/toolkit/widgets/ProgressCapsule.h"

#include <QLabel>
#include <QVBoxLayout>

namespace brightnook {

DiskCard::DiskCard(AppState& model, QWidget* parent)
    : PanelWidget(14, parent), model_(model), frames_([this] { return showCount(); }) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(7);

    caption_ = TextLook::label(Fonts::system(11, QFont::Medium), TextLook::white(0.6), this);
    caption_->setText(tr("Free space"));
    free_ = TextLook::label(Fonts::rounded(19, QFont::Bold), Qt::white, this);
    bar_ = new ProgressCapsule(this);
    lifetime_ = TextLook::label(Fonts::system(11), TextLook::white(0.6), this);

    column->addWidget(caption_);
    column->addWidget(free_);
    // The bar carries room for its glow; take it back from the spacing.
    column->addSpacing(-ProgressCapsule::glowMargin);
    column->addWidget(bar_);
    column->addSpacing(2 - ProgressCapsule::glowMargin);
    column->addWidget(lifetime_);

    connect(&model_, &AppState::diskFreeChanged, this, &DiskCard::refresh);
    connect(&model_, &AppState::diskTotalChanged, this, &DiskCard::refresh);
    connect(&model_, &AppState::lifetimeBytesChanged, this, &DiskCard::refresh);
    connect(&model_, &AppState::sectionChanged, this, &DiskCard::refresh);
    // Fills the card from the model's current values right away, without waiting for a signal.
    refresh();
}

double DiskCard::used(std::int64_t free, std::int64_t total) {
    // Guards against dividing by a zero or negative total. Free 40 and total 100 give 0.6.
    if (total < 1) return 0;
    return 1.0 - double(free) / double(total);
}

QString DiskCard::shownFreeText() const { return free_->text(); }

// A new figure counts from the one on screen, in the unit of the new one,
// so the digits roll rather than jump.
bool DiskCard::showCount() {
    const double now = animationNow();
    // Once the spring has settled, or when the target is not positive, the exact final text is
    // shown and false stops the timer.
    if (!counted_.isAnimating(now) || freeTarget_ < 1) {
        free_->setText(freeFinal_);
        return false;
    }
    const Format::ByteReading reading = Format::reading(freeTarget_);
    // Clamped so that a value passing below zero never shows as negative.
    free_->setText(reading.numberFor(std::max(0.0, counted_.value(now))) + QLatin1Char(' ') + reading.unit);
    return true;
}

QString DiskCard::lifetimeText() const { return showsLifetime() ? lifetime_->text() : QString(); }

bool DiskCard::showsLifetime() const { return !lifetime_->isHidden(); }

void DiskCard::refresh() {
    const std::int64_t free = model_.diskFree();
    if (free != freeTarget_) {
        // Counting needs the card on screen, an earlier figure, and a positive new one. Because
        // freeTarget_ starts at −1, the first refresh always jumps.
        const bool counts = isVisible() && freeTarget_ >= 0 && free >= 1;
        // Read before the target changes, so a count already running continues from the figure now
        // on screen.
        const double from = counted_.value(animationNow());
        freeTarget_ = free;
        freeFinal_ = Format::bytes(free);
        counted_.set(from);
        if (counts) {
            counted_.animate(double(free), Spring{0.6, 1.0}, animationNow());
            frames_.start();
        } else {
            counted_.set(double(free));
        }
        // When nothing counts, showCount writes the final text at once and the timer is stopped.
        if (!showCount()) frames_.stop();
    }
    // The bar is updated on every signal, including a section change, which only alters its
    // colours.
    bar_->setTheme(brightnook::theme(model_.section()));
    bar_->setValue(used(model_.diskFree(), model_.diskTotal()));
    // The line hides while nothing has been cleaned, and lifetimeText then answers empty.
    const bool lifetime = model_.lifetimeBytes() >= 1;
    lifetime_->setVisible(lifetime);
    if (lifetime) lifetime_->setText(tr("%1 cleaned so far").arg(Format::bytes(model_.lifetimeBytes())));
}

} // namespace brightnook
