// The full-window overlay of a tool that cleans: a dimmed backdrop, the
// whirlpool that swallows the items' icons, and at the bottom the show's
// title, its status line and a thin progress bar. It only draws the show the
// tool hands it; the root view lays it over the window while the tool is in
// `cleaning`.
#pragma once

#include "app/toolkit/look/Theme.h"
#include "app/toolkit/model/CleaningShow.h"

#include <QWidget>

class QLabel;

namespace brightnook {

class FadingText;
class ProgressCapsule;
class Vortex;

class CleaningOverlay final : public QWidget {
    Q_OBJECT

public:
    static constexpr int statusWidth = 460;
    static constexpr int progressWidth = 320;
    static constexpr int bottomPadding = 54;

    CleaningOverlay(const Theme& theme, const CleaningShow& show, QWidget* parent = nullptr);

    // A new state of the same show: texts and bar follow, the vortex
    // swallows what `consumed` and `isFinale` call for.
    void setCleaningShow(const CleaningShow& show);
    const CleaningShow& cleaningShow() const { return show_; }
    void setTheme(const Theme& theme);
    const Theme& theme() const { return theme_; }

    Vortex* vortex() const { return vortex_; }
    QLabel* titleLabel() const { return title_; }
    FadingText* statusLine() const { return status_; }
    ProgressCapsule* progressBar() const { return progress_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    Theme theme_;
    CleaningShow show_;
    Vortex* vortex_;
    QLabel* title_;
    FadingText* status_;
    ProgressCapsule* progress_;
};

} // namespace brightnook
