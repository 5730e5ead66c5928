// The welcome and scanning screen of the Uninstaller, Slim Down and
// Duplicates: a title block, the large orb with the tool's button in its
// middle and, under it, the Full Disk Access request when that access is
// missing. During a scan the title block fades out (keeping its place), the
// orb glows with a progress ring, the scanning centre shows the icon of what
// the scan looks at, and "Looking around…" with its name stands below.
//
// A tool screen shows it while its phase is `welcome` or `scanning` and feeds
// it: setScanning(phase == scanning), the scan's progress, name and icon;
// `actionTriggered` is its scan.
#pragma once

#include "app/toolkit/look/Animation.h"
#include "app/toolkit/look/Theme.h"

#include <QIcon>
#include <QImage>
#include <QWidget>

class QLabel;
class QStackedLayout;

namespace brightnook {

class AccessBanner;
class AppState;
class FadingText;
class Orb;
class OrbButton;

// The middle of the orb during a scan: the icon of what the scan shows, or a
// magnifying glass before it shows anything. A new icon object (told apart
// by its cache key) replaces the old one with a transition: it fades in and
// grows from 70 %, the old one the reverse (spring 0.18 s, damping 0.7).
// The same icon object again changes nothing.
class ScanningCenter final : public QWidget {
    Q_OBJECT

public:
    static constexpr int iconSide = 96;
    static constexpr int shadowRoom = 16;

    explicit ScanningCenter(QWidget* parent = nullptr);

    void setIcon(const QIcon& icon);
    const QIcon& icon() const { return icon_; }
    // How many times the icon has changed (a transition each).
    int transitions() const { return transitions_; }
    bool isMoving() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Shown {
        QIcon icon; // null: the magnifying glass
        QImage picture;
        QImage shadow;
        AnimatedValue presence{0};
    };
    void prepare(Shown& shown);
    void paintShown(QPainter& painter, Shown& shown, double now);

    QIcon icon_;
    Shown current_;
    Shown leaving_;
    int transitions_ = 0;
    FrameTimer frames_;
};

class HeroScreen final : public QWidget {
    Q_OBJECT

public:
    static constexpr double orbDiameter = 330;
    static constexpr int lowerBlockHeight = 74;
    static constexpr int subtitleWidth = 520;
    static constexpr int bannerWidth = 620;

    // The texts are shown as given (pass them translated). The banner reads
    // Full Disk Access and its dismissal from `model`.
    HeroScreen(AppState& model, const QString& title, const QString& subtitle, const QString& actionTitle,
               const Theme& theme, QWidget* parent = nullptr);

    void setTheme(const Theme& theme);
    const Theme& theme() const { return theme_; }
    void setTexts(const QString& title, const QString& subtitle, const QString& actionTitle);

    // Scanning: title block out, orb glowing with its ring, the scanning
    // centre in the orb and "Looking around…" below. A hero that is not on
    // screen takes the change without animating its titles, so it comes
    // back as it should look.
    void setScanning(bool scanning, bool animated = true);
    bool isScanning() const { return scanning_; }
    // The scan's progress, 0 to 1; the ring shows it while scanning.
    void setProgress(double progress);
    // What the scan shows now; an empty name keeps the line's height.
    void setScanningName(const QString& name);
    void setScanningIcon(const QIcon& icon);

    Orb* orb() const { return orb_; }
    OrbButton* orbButton() const { return button_; }
    ScanningCenter* scanningCenter() const { return center_; }
    AccessBanner* banner() const { return banner_; }
    QWidget* titleBlock() const { return titleBlock_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* lookingLabel() const { return looking_; }
    QLabel* scanningNameLabel() const { return name_; }
    QWidget* lowerBlock() const { return lower_; }
    // The title block's opacity on screen right now.
    double titleOpacity() const;

Q_SIGNALS:
    // The orb button was pressed.
    void actionTriggered();

private:
    void follow();
    void applyTitleOpacity();

    Theme theme_;
    bool scanning_ = false;
    double progress_ = 0;
    QWidget* titleBlock_;
    QLabel* title_;
    QLabel* subtitle_;
    Orb* orb_;
    QStackedLayout* middle_;
    OrbButton* button_;
    ScanningCenter* center_;
    QWidget* lower_;
    QStackedLayout* lowerPages_;
    QLabel* looking_;
    QLabel* name_;
    AccessBanner* banner_;
    AnimatedValue titleShown_{1};
    FrameTimer titleFrames_;
};

} // namespace brightnook
