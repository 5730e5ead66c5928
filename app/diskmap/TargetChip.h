// A chip of the Disk Map's welcome: a symbol and a name on a capsule,
// brighter and outlined in the palette's accent while it is the current
// target. The folder chip ("Choose a folder…") wears the same capsule and
// is never current.
#pragma once

#include "app/toolkit/look/Theme.h"

#include <QAbstractButton>

namespace brightnook {

class TargetChip final : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int chipHeight = 32;
    static constexpr int padding = 14;

    // `text` is shown as it is, on one line.
    TargetChip(const QString& symbol, const QString& text, const Theme& theme, QWidget* parent = nullptr);

    void setCurrent(bool current);
    bool isCurrent() const { return current_; }
    void setTheme(const Theme& theme);
    const QString& symbol() const { return symbol_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    QString symbol_;
    Theme theme_;
    bool current_ = false;
};

} // namespace brightnook
