// The two shared surfaces that views lie on: the dark `panel` and the
// translucent `glass`. Both are painted behind a view's content.
#pragma once

#include <QPainterPath>
#include <QRectF>
#include <QWidget>

class QPainter;

namespace brightnook::Surfaces {

// A rounded rectangle with continuous-looking corners (a squircle-like
// superellipse blend) inside `rect`.
QPainterPath continuousRect(const QRectF& rect, qreal cornerRadius);
// A capsule (corner radius half the shorter side) inside `rect`.
QPainterPath capsule(const QRectF& rect);

// Black at opacity 0.26 filling the rounded rectangle, its outline stroked
// over it in white at opacity 0.08, 1 pixel wide.
void panel(QPainter& painter, const QRectF& rect, qreal cornerRadius);

// The translucent material in `shape`, its outline stroked in white at
// opacity 0.14, 1 pixel wide. `interactive` does not change the look here.
void glass(QPainter& painter, const QPainterPath& shape, bool interactive = false);

// A soft shadow or glow of `shape` in `colour`, blurred by `radius` and
// moved by `offset`, painted where the painter is (draw it before the shape).
void shadow(QPainter& painter, const QPainterPath& shape, const QColor& colour, qreal radius, QPointF offset = {});

} // namespace brightnook::Surfaces

namespace brightnook {

// A plain container that lies on the panel surface; lay children out in it
// as in any QWidget.
class PanelWidget : public QWidget {
    Q_OBJECT
public:
    explicit PanelWidget(qreal cornerRadius, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal cornerRadius_;
};

} // namespace brightnook
