#include "app/toolkit/widgets/DiskCard.h"

#include "app/toolkit/look/Fonts.h"
#include "app/toolkit/model/Format.h"
#include "app/toolkit/widgets/Controls.h"
#include "app/toolkit/widgets/ProgressCapsule.h"
#include "app/window/AppModel.h"

#include <QLabel>
#include <QVBoxLayout>

namespace brightnook {

namespace {

QLabel* label(QWidget* parent, const QFont& font, double opacity) {
    auto* l = new QLabel(parent);
    l->setFont(font);
    l->setStyleSheet(
        QStringLiteral("color: rgba(255, 255, 255, %1); background: transparent;").arg(qRound(opacity * 255)));
    l->setTextFormat(Qt::PlainText);
    return l;
}

} // namespace

DiskCard::DiskCard(AppModel& model, QWidget* parent)
    : PanelWidget(14, parent), model_(model), frames_([this] { return showCount(); }) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(7);

    caption_ = label(this, Fonts::system(11, QFont::Medium), 0.6);
    caption_->setText(tr("Free space"));
    free_ = label(this, Fonts::rounded(19, QFont::Bold), 1.0);
    bar_ = new ProgressCapsule(this);
    lifetime_ = label(this, Fonts::system(11), 0.6);

    column->addWidget(caption_);
    column->addWidget(free_);
    // The bar carries room for its glow; take it back from the spacing.
    column->addSpacing(-ProgressCapsule::glowMargin);
    column->addWidget(bar_);
    column->addSpacing(2 - ProgressCapsule::glowMargin);
    column->addWidget(lifetime_);

    connect(&model_, &AppModel::diskFreeChanged, this, &DiskCard::refresh);
    connect(&model_, &AppModel::diskTotalChanged, this, &DiskCard::refresh);
    connect(&model_, &AppModel::lifetimeBytesChanged, this, &DiskCard::refresh);
    connect(&model_, &AppModel::sectionChanged, this, &DiskCard::refresh);
    refresh();
}

double DiskCard::used(std::int64_t free, std::int64_t total) {
    if (total < 1) return 0;
    return 1.0 - double(free) / double(total);
}

QString DiskCard::shownFreeText() const { return free_->text(); }

// A new figure counts from the one on screen, in the unit of the new one,
// so the digits roll rather than jump.
bool DiskCard::showCount() {
    const double now = animationNow();
    if (!counted_.isAnimating(now) || freeTarget_ < 1) {
        free_->setText(freeFinal_);
        return false;
    }
    const Format::ByteReading reading = Format::reading(freeTarget_);
    free_->setText(reading.numberFor(std::max(0.0, counted_.value(now))) + QLatin1Char(' ') + reading.unit);
    return true;
}

QString DiskCard::lifetimeText() const { return showsLifetime() ? lifetime_->text() : QString(); }

bool DiskCard::showsLifetime() const { return !lifetime_->isHidden(); }

void DiskCard::refresh() {
    const std::int64_t free = model_.diskFree();
    if (free != freeTarget_) {
        const bool counts = isVisible() && freeTarget_ >= 0 && free >= 1;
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
        if (!showCount()) frames_.stop();
    }
    bar_->setTheme(brightnook::palette(model_.section()));
    bar_->setValue(used(model_.diskFree(), model_.diskTotal()));
    const bool lifetime = model_.lifetimeBytes() >= 1;
    lifetime_->setVisible(lifetime);
    if (lifetime) lifetime_->setText(tr("%1 cleaned so far").arg(Format::bytes(model_.lifetimeBytes())));
}

} // namespace brightnook
