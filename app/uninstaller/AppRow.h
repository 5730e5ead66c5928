// One line of the Uninstaller's list: the check circle, the app's icon, its
// name (with an "Intel" tag for Intel-only apps) and last activity, its size
// and, from 1 MiB on, the size of its leftovers.
#pragma once

#include "app/toolkit/look/TextLook.h"
#include "app/toolkit/look/Theme.h"
#include "app/toolkit/widgets/FocusableRow.h"
#include "core/inventory/Catalog.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>

class QLabel;

namespace brightnook {

class CheckCircle;
class Tag;

// A plain button whose whole face is a check circle of `size` pixels.
class CheckButton final : public QAbstractButton {
    Q_OBJECT

public:
    CheckButton(bool isOn, const Theme& theme, qreal size, QWidget* parent = nullptr);
    void setOn(bool on);
    bool isOn() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override {}

private:
    CheckCircle* circle_;
};

class AppRow final : public FocusableRow {
    Q_OBJECT

public:
    AppRow(const AppReport& report, const Theme& theme, QWidget* parent = nullptr);

    void setReport(const AppReport& report);
    const AppReport& report() const { return report_; }
    void setChecked(bool checked);
    void setFocused(bool focused);

    // The check circle (or Space) calls the first, a click elsewhere on the
    // row the second. Return calls the third; a key that moves the current
    // line (ListKeys: the arrows, Page Up and Down, Home and End) calls the
    // fourth with the key.
    std::function<void()> onCheck;
    std::function<void()> onFocus;
    std::function<void()> onOpen;
    std::function<void(int)> onMove;

    CheckButton& checkButton() const { return *check_; }
    QLabel& nameLabel() const { return *name_; }
    QLabel& sizeLabel() const { return *size_; }
    QLabel& leftoversLabel() const { return *leftovers_; }

    // The background's white opacity: 13 % focused, 6 % hovered, else none.
    double backgroundOpacity() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    AppReport report_;
    Theme theme_;
    bool focused_ = false;
    CheckButton* check_;
    QLabel* icon_;
    NameLabel* name_;
    Tag* intel_;
    QLabel* activity_;
    QLabel* size_;
    QLabel* leftovers_;
};

} // namespace brightnook
