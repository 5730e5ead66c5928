// A row that scrolls sideways without a scroll bar; the wheel scrolls it
// too. Rows of crumbs, of legend entries or of chips sit in one, so a deep
// path or many kinds of file never widen the window nor squeeze the row.
// An edge beyond which more of the row lies fades out, so the row shows
// that it goes on. The row paints its content itself to fade it, with no
// graphics effect, so the fades show inside a widget that has one (the
// window's row) too; the content's widgets must leave their background to
// their own painting (no auto-filled or opaque widgets in it).
#pragma once

#include <QScrollArea>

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

    // Whether the row fades out at its start and at its end now.
    bool fadesStart() const;
    bool fadesEnd() const;

Q_SIGNALS:
    // The visible width changed.
    void widthChanged(int width);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool fades() const { return fadesStart() || fadesEnd(); }
    // Keeps the paint events of `widget` and all within it to the row.
    void watch(QWidget* widget);

    bool pinnedToEnd_ = false;
    bool drawing_ = false; // the row is painting its content into its picture
    int toldWidth_ = -1;   // the visible width widthChanged last told
};

} // namespace brightnook
