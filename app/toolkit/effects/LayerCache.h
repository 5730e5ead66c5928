// Keeps the picture of a widget and everything in it, so that a repaint
// that comes from beneath (the aurora's frames under the translucent
// sidebar and panel) only lays the picture down again instead of painting
// every child anew.
//
// The picture is taken again once anything in the widget asked to be
// repainted: Qt drops a widget source's cached pixmap from QPixmapCache
// whenever the source or one of its children is updated, so the copy held
// here stops being shared at that moment. A repaint of part of the widget
// after such a change paints the children directly, as if there were no
// cache; the next repaint of the whole widget takes the picture again.
//
// Something inside that moves by itself all the time asks for its frames
// through repaintLive: it is left out of the picture and painted over it, so
// its frames leave the picture alone. Anything else inside that keeps moving
// would make every picture
// stale before its next use: after two such pictures in a row the layer is
// painted directly, as without the cache, trying a picture again every few
// whole repaints.
//
// Qt cannot draw a widget's effect inside another effect's drawSource(), so
// a widget whose ancestor has an effect takes none of its own: that
// ancestor's effect derives from this class instead and draws through
// drawCached() where it would draw its source.
#pragma once

#include <QGraphicsEffect>
#include <QPixmap>
#include <QPointer>
#include <QRegion>
#include <QTransform>

#include <vector>

namespace brightnook {

class LayerCache : public QGraphicsEffect {
    Q_OBJECT

public:
    explicit LayerCache(QObject* parent = nullptr);

    // Whether the kept picture still shows the widget as it is.
    bool isValid() const;
    // How often the picture was taken, and how often it was laid down in
    // place of painting the children.
    int renders() const { return renders_; }
    int reuses() const { return reuses_; }

    // Repaints `widget`, which moves by itself all the time (the orb), without
    // making the picture of the layer it lies in stale: the widget becomes
    // live there, is left out of the picture and painted afresh over it
    // wherever the layer is drawn. The repaint is asked of the layer's
    // parent, in the widget's place. Outside a layer it is a plain update().
    static void repaintLive(QWidget& widget);

protected:
    void draw(QPainter* painter) override;
    void sourceChanged(ChangeFlags flags) override;
    // Draws the source as drawSource() would, from the kept picture where it
    // still holds.
    void drawCached(QPainter* painter);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* source() const;
    // Whether `live` is shown inside the layer with no other effect between.
    bool paintsOver(const QWidget* live) const;
    bool isLive(const QObject* object) const;
    void takePicture();
    // Paints the live widgets over the picture, where `painted` (device
    // pixels; empty for everywhere) reaches them.
    void paintLive(QPainter* painter, const QRegion& painted);

    // Whole repaints painted directly before a picture is tried again.
    static constexpr int directBetweenTries = 8;

    QPixmap picture_;
    QPoint offset_;
    QTransform transform_;
    int renders_ = 0;
    int reuses_ = 0;
    int reusesSinceRender_ = 0;
    int wasted_ = 0; // pictures in a row that went stale before they were laid down again
    int direct_ = 0; // whole repaints painted directly since the last picture
    std::vector<QPointer<QWidget>> live_;
    bool taking_ = false;
};

} // namespace brightnook
