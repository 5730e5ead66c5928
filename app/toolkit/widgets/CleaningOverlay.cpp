/*
 * Builds the cleaning overlay, in which a vortex child covers the whole widget behind a column of
 * title, status line and progress bar, over a half-transparent black fill. The constructor and
 * setCleaningShow push the same show into the title, status, bar and vortex, so all of them stay
 * in step with one state. setTheme reaches only the vortex and the bar; the title and status keep
 * their fixed white colours. The stretch at the top of the column pushes the texts down against
 * the bottom padding.
 */
#include "app/toolkit/widgets/CleaningOverlay.h"

#include "app/toolkit/effects/Vortex.h"
#include "app/toolkit/look/Fonts.h"
#include "app/toolkit/look/TextLook.h"
#include "app/toolkit/widgets/FadingText.h"
#include "app/toolkit/widgets/ProgressCapsule.h"

#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace brightnook {

CleaningOverlay::CleaningOverlay(const Theme& theme, const CleaningShow& show, QWidget* parent)
    : QWidget(parent), theme_(theme), show_(show) {
    // Without a translucent background the 50 % black fill in paintEvent would sit on an opaque
    // widget and hide the window beneath.
    setAttribute(Qt::WA_TranslucentBackground);

    vortex_ = new Vortex(this);
    vortex_->setTheme(theme_);
    vortex_->setShow(show_);

    auto* column = new QVBoxLayout(this);
    // The bar's widget carries room for its glow above and below the bar.
    column->setContentsMargins(0, 0, 0, bottomPadding - ProgressCapsule::glowMargin);
    column->setSpacing(10);
    // All free height goes to this stretch, so the title, status and bar sit at the bottom however
    // tall the overlay is.
    column->addStretch(1);

    title_ = TextLook::label(Fonts::rounded(26, QFont::Bold), Qt::white, this);
    title_->setText(show_.title);
    title_->setAlignment(Qt::AlignCenter);
    column->addWidget(title_, 0, Qt::AlignHCenter);

    status_ = new FadingText(this);
    status_->setFont(Fonts::system(13));
    status_->setColour(TextLook::white(0.7));
    status_->setMaximumTextWidth(statusWidth);
    status_->setMaximumWidth(statusWidth);
    status_->setText(show_.status);
    column->addWidget(status_, 0, Qt::AlignHCenter);

    progress_ = new ProgressCapsule(this);
    progress_->setTheme(theme_);
    progress_->setFixedWidth(progressWidth);
    progress_->setValue(show_.progress);
    // 6 more above the bar, of which the glow's room is a part.
    auto* bar = new QVBoxLayout;
    bar->setContentsMargins(0, 6 - ProgressCapsule::glowMargin, 0, 0);
    bar->addWidget(progress_, 0, Qt::AlignHCenter);
    column->addLayout(bar);
}

void CleaningOverlay::setCleaningShow(const CleaningShow& show) {
    show_ = show;
    title_->setText(show_.title);
    status_->setText(show_.status);
    progress_->setValue(show_.progress);
    vortex_->setShow(show_);
}

void CleaningOverlay::setTheme(const Theme& theme) {
    theme_ = theme;
    vortex_->setTheme(theme_);
    progress_->setTheme(theme_);
}

void CleaningOverlay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The vortex is not in the layout, so only this call keeps it covering the overlay as it
    // resizes; lower() keeps it under the title, status and bar.
    vortex_->setGeometry(rect());
    vortex_->lower();
}

void CleaningOverlay::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // Only the exposed rect is filled, at alpha 128 (0.5 × 255 = 127.5, rounded).
    painter.fillRect(event->rect(), QColor(0, 0, 0, qRound(0.5 * 255)));
}

} // namespace brightnook
