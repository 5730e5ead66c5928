// One row of the sidebar: the section's symbol on a tile in its palette and
// its title; highlighted when selected or hovered.
#pragma once

#include "app/toolkit/model/Section.h"

#include <QAbstractButton>

namespace brightnook {

class SidebarRow final : public QAbstractButton {
    Q_OBJECT

public:
    SidebarRow(Section section, QWidget* parent = nullptr);

    Section section() const { return section_; }
    bool isSelected() const { return isSelected_; }
    void setSelected(bool selected);
    bool isHovered() const { return isHovered_; }

    // The fill behind the row: 15 % white when selected, else 7 % while hovered, else none.
    double fillOpacity() const;

    // The words and symbol of a section.
    static QString title(Section section);
    static QString symbol(Section section);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    Section section_;
    bool isSelected_ = false;
    bool isHovered_ = false;
};

} // namespace brightnook
