// A row that scrolls sideways without a scroll bar; the wheel scrolls it
// too. Rows of crumbs, of legend entries or of chips sit in one, so a deep
// path or many kinds of file never widen the window nor squeeze the row.
// An edge beyond which more of the row lies fades out, so the row shows
// that it goes on; not inside a widget with a graphics effect of its own,
// where Qt cannot draw the fades.
#pragma once

#include <QScrollArea>

class QGraphicsOpacityEffect;

namespace brightnook {

class SidewaysScroll final : public QScrollArea {
    Q_OBJECT

public:
    // Points over which an edge with more of the row beyond it fades out.
    static constexpr int fadeWidth = 28;

    // Takes `content` (laid out in a row) as its widget.
    SidewaysScroll(QWidget* content, QWidget* parent = nullptr);

    // Keeps the row's end in view, also as the row's width settles, until
    // the user scrolls it.
    void showEnd();

Q_SIGNALS:
    // The visible width changed.
    void widthChanged(int width);

protected:
    bool event(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refreshFades();

    bool pinnedToEnd_ = false;
    int toldWidth_ = -1; // the visible width widthChanged last told
    QGraphicsOpacityEffect* fades_;
};

} // namespace brightnook
