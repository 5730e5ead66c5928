// A row that scrolls sideways without a scroll bar; the wheel scrolls it
// too. Rows of crumbs, of legend entries or of chips sit in one, so a deep
// path or many kinds of file never widen the window nor squeeze the row.
#pragma once

#include <QScrollArea>

namespace brightnook {

class SidewaysScroll final : public QScrollArea {
    Q_OBJECT

public:
    // Takes `content` (laid out in a row) as its widget.
    SidewaysScroll(QWidget* content, QWidget* parent = nullptr);

    // Keeps the row's end in view, also as the row's width settles, until
    // the user scrolls it.
    void showEnd();

Q_SIGNALS:
    // The visible width changed.
    void widthChanged(int width);

protected:
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool pinnedToEnd_ = false;
};

} // namespace brightnook
