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
// Qt cannot draw a widget's effect inside another effect's drawSource(), so
// a widget whose ancestor has an effect takes none of its own: that
// ancestor's effect derives from this class instead and draws through
// drawCached() where it would draw its source.
#pragma once

#include <QGraphicsEffect>
#include <QPixmap>
#include <QTransform>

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

protected:
    void draw(QPainter* painter) override;
    void sourceChanged(ChangeFlags flags) override;
    // Draws the source as drawSource() would, from the kept picture where it
    // still holds.
    void drawCached(QPainter* painter);

private:
    QPixmap picture_;
    QPoint offset_;
    QTransform transform_;
    int renders_ = 0;
    int reuses_ = 0;
};

} // namespace brightnook
