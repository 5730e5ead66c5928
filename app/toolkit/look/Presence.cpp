#include "app/toolkit/look/Presence.h"

#include <QLayout>
#include <QPainter>
#include <QWidget>

#include <algorithm>

namespace brightnook {

// The view's picture, drawn at an opacity and a scale about its centre.
class Presence::StandIn final : public QWidget {
public:
    StandIn(QWidget* parent, QPixmap picture) : QWidget(parent), picture_(std::move(picture)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
    }

    void set(double opacity, double scale) {
        opacity_ = opacity;
        scale_ = scale;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // At opacity 0 or below nothing is painted.
        if (opacity_ <= 0) return;
        QPainter painter(this);
        painter.setOpacity(opacity_);
        // Translate to the centre, scale, translate back: at scale 0.9 a 100-pixel-wide picture
        // lands from x 5 to 95.
        if (scale_ != 1) {
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            const QPointF centre = QRectF(rect()).center();
            painter.translate(centre);
            painter.scale(scale_, scale_);
            painter.translate(-centre);
        }
        painter.drawPixmap(0, 0, picture_);
    }

private:
    QPixmap picture_;
    double opacity_ = 1;
    double scale_ = 1;
};

Presence::Presence(QWidget* view, Spring spring, double scaleFrom)
    : QObject(view), view_(view), spring_(spring), scaleFrom_(scaleFrom), frames_([this] { return frame(); }) {}

Presence::~Presence() {
    if (standIn_) standIn_->deleteLater();
}

void Presence::setShown(bool shown, bool animated) {
    // A repeated call is ignored, unless it is unanimated while the view still moves; that call
    // must still snap the view to rest.
    if (shown == target_ && (animated || !isMoving())) return;
    target_ = shown;
    if (!animated || !view_->parentWidget()) {
        presence_.set(shown ? 1 : 0);
        frames_.stop();
        apply(presence_.target());
        return;
    }
    if (!standIn_) {
        // The picture of the view as it stands (coming: as it will stand).
        if (!view_->isVisible()) {
            view_->show();
            if (QLayout* layout = view_->layout()) layout->activate();
        }
        standIn_ = new StandIn(view_->parentWidget(), view_->grab());
        standIn_->setGeometry(view_->geometry());
        view_->hide();
        standIn_->show();
        standIn_->raise();
    }
    presence_.animate(shown ? 1 : 0, spring_, animationNow());
    frames_.start();
    frame();
}

double Presence::value() const { return presence_.value(animationNow()); }
bool Presence::isMoving() const { return presence_.isAnimating(animationNow()); }
QWidget* Presence::standIn() const { return standIn_; }

bool Presence::frame() {
    const bool moving = isMoving();
    apply(moving ? value() : presence_.target());
    return moving;
}

void Presence::apply(double presence) {
    if (!isMoving()) {
        // In place, the view is drawn as it is; gone, it is hidden.
        if (standIn_) standIn_->deleteLater();
        standIn_ = nullptr;
        view_->setVisible(target_);
    } else if (standIn_) {
        const double opacity = std::clamp(presence, 0.0, 1.0);
        // Scale runs with opacity from scaleFrom_ to 1: with scaleFrom_ 0.9 and opacity 0.5 it is
        // 0.95.
        standIn_->set(opacity, scaleFrom_ + (1 - scaleFrom_) * opacity);
    }
    if (onFrame) onFrame(presence);
    if (standIn_) standIn_->setGeometry(view_->geometry());
}

} // namespace brightnook
