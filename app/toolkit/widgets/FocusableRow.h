// A list row that takes the keyboard and lights up under the pointer: it
// knows whether the pointer is over it and repaints whenever the pointer or
// the focus comes or goes. A row draws its own face from isHovered() and
// hasFocus().
#pragma once

#include <QWidget>

namespace brightnook {

class FocusableRow : public QWidget {
    Q_OBJECT

public:
    explicit FocusableRow(QWidget* parent = nullptr);

    bool isHovered() const { return hovered_; }

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool hovered_ = false;
};

} // namespace brightnook
