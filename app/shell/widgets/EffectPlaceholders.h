// PLACEHOLDER, to be deleted: stand-ins for the effects of
// app/shell/effects (Vortex, SparkleBurst, DrawnCheck, CountingBytes, Orb,
// OrbButton) with the part of their interface the overlays and the hero
// screen use, until those effects are merged in.
#pragma once

#include "app/shell/look/Animation.h"
#include "app/shell/look/Theme.h"
#include "app/shell/model/CleaningShow.h"

#include <QAbstractButton>
#include <QBrush>
#include <QPainter>
#include <QWidget>

#include <cstdint>
#include <optional>

namespace brightnook {

// Draws a ring of radius 120 px around the widget's centre, in the theme's accent colour with a 3
// px pen. Mouse events pass through it to whatever lies beneath. The show it is given is stored
// and causes a repaint, but drawing never reads it.
class Vortex final : public QWidget {
public:
    explicit Vortex(QWidget* parent = nullptr) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }
    void setTheme(const Theme& theme) { theme_ = theme; update(); }
    void setShow(const CleaningShow& show) { show_ = show; update(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(theme_.accent, 3));
        p.drawEllipse(rect().center(), 120, 120);
    }

private:
    Theme theme_;
    CleaningShow show_;
};

// Passes mouse events through and stores the theme without repainting. It has no paint handler, so
// nothing of its own is drawn.
class SparkleBurst final : public QWidget {
public:
    explicit SparkleBurst(QWidget* parent = nullptr) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }
    void setTheme(const Theme& theme) { theme_ = theme; }

private:
    Theme theme_;
};

class DrawnCheck final : public QWidget {
public:
    explicit DrawnCheck(QWidget* parent = nullptr) : QWidget(parent) {}
    void setTheme(const Theme& theme) { theme_ = theme; update(); }
    // At this hint the paint below fills a disc 96 px across, because the ellipse is inset by 4 px
    // on every side.
    QSize sizeHint() const override { return {104, 104}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(theme_.accent);
        p.drawEllipse(rect().adjusted(4, 4, -4, -4));
    }

private:
    Theme theme_;
};

// Shows value_ as a whole number in white, centred in the widget. countTo starts counter_ gliding
// and starts the frame timer. On each tick, the timer copies counter_'s current value into value_,
// repaints, and returns whether counter_ is still animating. isCounting reports whether that timer
// is active.
class CountingBytes final : public QWidget {
public:
    explicit CountingBytes(QWidget* parent = nullptr)
        : QWidget(parent), frames_([this] {
              value_ = counter_.value(animationNow());
              update();
              return counter_.isAnimating(animationNow());
          })
    {
    }
    void setTotal(std::int64_t total) { total_ = total; update(); }
    // Jumps to the value at once: value_ and counter_ both take it, so a later countTo starts from
    // here.
    void setValue(double value) { value_ = value; counter_.set(value); update(); }
    double value() const { return value_; }
    void countTo(double target, double duration, Ease curve = Ease::easeOut)
    {
        counter_.animate(target, curve, duration, animationNow());
        frames_.start();
    }
    bool isCounting() const { return frames_.isActive(); }
    // setFill and setGlow accept their arguments and drop them. total_ is stored but never drawn
    // either.
    void setFill(const QBrush&) {}
    void setGlow(const QColor&, qreal) {}
    QSize sizeHint() const override { return {360, 96}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setPen(Qt::white);
        p.drawText(rect(), Qt::AlignCenter, QString::number(value_, 'f', 0));
    }

private:
    std::int64_t total_ = 0;
    double value_ = 0;
    AnimatedValue counter_{0};
    FrameTimer frames_;
};

// Paints an accent disc of diameter_ around its centre. It asks for 1.35 times the diameter on
// each side, so the default 330 gives int(445.5) = 445. Energy and progress are stored, read back
// and repainted, but drawing ignores them, and setEnergy ignores its spring.
class Orb final : public QWidget {
public:
    explicit Orb(QWidget* parent = nullptr) : QWidget(parent) {}
    void setTheme(const Theme& theme) { theme_ = theme; update(); }
    void setEnergy(double energy, std::optional<Spring> = std::nullopt) { energy_ = energy; update(); }
    double energy() const { return energy_; }
    void setProgress(std::optional<double> progress) { progress_ = progress; update(); }
    std::optional<double> progress() const { return progress_; }
    void setDiameter(double diameter) { diameter_ = diameter; updateGeometry(); }
    // Makes the given widget a child of the orb and shows it. The widget is only positioned on the
    // orb's next resize.
    void setCenter(QWidget* center)
    {
        center_ = center;
        center_->setParent(this);
        center_->show();
    }
    QWidget* center() const { return center_; }
    QSize sizeHint() const override { return {int(diameter_ * 1.35), int(diameter_ * 1.35)}; }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        if (!center_) return;
        const QSize s = center_->sizeHint();
        // Centres the child at its size hint. A rect of that size is moved by the gap between the
        // two centres. In a 445 px orb with centre (222,222), a 100×40 child whose rect centre is
        // (49,19) lands at (173,203).
        center_->setGeometry(QRect(QPoint(0, 0), s).translated(rect().center() - QRect(QPoint(0, 0), s).center()));
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(theme_.accent);
        p.drawEllipse(QPointF(rect().center()), diameter_ / 2, diameter_ / 2);
    }

private:
    Theme theme_;
    double energy_ = 0;
    std::optional<double> progress_;
    double diameter_ = 330;
    QWidget* center_ = nullptr;
};

// A 288 px square button. Its title is the QAbstractButton text, drawn centred in white. The theme
// is stored and repaints, but drawing never reads it.
class OrbButton final : public QAbstractButton {
public:
    explicit OrbButton(const QString& title = {}, QWidget* parent = nullptr) : QAbstractButton(parent) { setText(title); }
    void setTitle(const QString& title) { setText(title); }
    void setTheme(const Theme& theme) { theme_ = theme; update(); }
    QSize sizeHint() const override { return {288, 288}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setPen(Qt::white);
        p.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    Theme theme_;
};

} // namespace brightnook
