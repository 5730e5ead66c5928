/*
 * Tests the toolkit's small controls in two ways: pure static helpers such as fill widths, ring
 * opacity and button scales are checked against tables of numbers, and live widgets are shown and
 * driven with simulated mouse and key events. Animated values are checked by waiting with
 * qWaitFor, up to thirty seconds, until they settle near their target. An event filter counts
 * paint events to prove that an animation runs frame by frame and does not jump straight to its
 * target. Button looks are compared pixel by pixel in offscreen images, rendered both directly and
 * through a painter with reduced opacity.
 */
#include "app/toolkit/look/Theme.h"
#include "app/toolkit/widgets/Buttons.h"
#include "app/toolkit/widgets/Controls.h"
#include "app/toolkit/widgets/ProgressCapsule.h"
#include "app/toolkit/widgets/SidebarRow.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLineEdit>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace brightnook {
namespace {

// The rows give the rule: the fill is the track width times the value, at least a stub of 8 but
// never more than the track. For example 320 × 0.01 = 3.2 becomes 8, 320 × 1.5 becomes 320, and a
// track of 4 gets 4. A NaN value gives the stub, and a track of 0 gives 0.
TEST(ProgressCapsuleTest, FillWidth) {
    struct Case {
        double available, value, fill;
    };
    const Case cases[] = {
        {320, 0, 8},    // a stub even at 0
        {320, 0.01, 8}, // 3.2 is below the stub
        {320, 0.5, 160},
        {320, 1, 320},
        {320, 1.5, 320}, // never past the track
        {4, 0, 4},       // a track narrower than the stub is filled, not overrun
        {320, std::numeric_limits<double>::quiet_NaN(), 8},
        {0, 0.5, 0},
    };
    // Double equality is exact up to a few units in the last place, so the helper must return
    // these round figures exactly and not merely close to them.
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(ProgressCapsule::fillWidth(c.available, c.value), c.fill) << c.available << " × " << c.value;
}

// Counts the paints a widget receives.
struct PaintCounter : QObject {
    // Incremented for every paint event the bar receives while the filter is installed.
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        // Returning false lets each paint reach the widget, so counting never stops the bar from
        // drawing.
        return false;
    }
};

TEST(ProgressCapsuleTest, ValueGlidesToItsTarget) {
    ProgressCapsule bar;
    // A width of 320 puts the target fill for 0.5 at 160.
    bar.resize(320, bar.sizeHint().height());
    PaintCounter counter;
    bar.installEventFilter(&counter);
    // Given its value before it is on screen (as the disk card does), it still
    // glides there frame by frame once shown.
    bar.setValue(0.5);
    bar.show();
    // value() reports the target right away, while currentFillWidth is the animated width on its
    // way there.
    EXPECT_DOUBLE_EQ(bar.value(), 0.5);
    EXPECT_LT(bar.currentFillWidth(), 160); // just started
    // Both conditions must hold: the width within half a pixel of 160, and more than five paints,
    // which shows several frames were drawn instead of a single jump.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return std::abs(bar.currentFillWidth() - 160) < 0.5 && counter.paints > 5; }, 30000));
    EXPECT_NEAR(bar.currentFillWidth(), 160, 0.5);
    EXPECT_GT(counter.paints, 5);
    // A negative value is stored as 0.
    bar.setValue(-3);
    EXPECT_DOUBLE_EQ(bar.value(), 0);
}

TEST(SearchCapsuleTest, ClearButtonShowsFromTheFirstCharacter) {
    SearchCapsule capsule;
    capsule.show();
    // Counts textChanged: each keystroke is one edit, and clearing is one more.
    QSignalSpy edits(&capsule, &SearchCapsule::textChanged);
    EXPECT_FALSE(capsule.clearButton()->isEnabled());
    EXPECT_EQ(capsule.field()->placeholderText(), QStringLiteral("Search"));
    EXPECT_EQ(capsule.clearButton()->accessibleName(), QStringLiteral("Clear search"));

    // Two keystrokes give two edits and enable the clear button from the first character on.
    QTest::keyClicks(capsule.field(), QStringLiteral("ab"));
    EXPECT_EQ(capsule.text(), QStringLiteral("ab"));
    EXPECT_TRUE(capsule.clearButton()->isEnabled());
    EXPECT_EQ(edits.count(), 2); // every edit writes through

    // Clearing empties the text and disables the button again, which adds a third edit.
    QTest::mouseClick(capsule.clearButton(), Qt::LeftButton);
    EXPECT_EQ(capsule.text(), QString());
    EXPECT_FALSE(capsule.clearButton()->isEnabled());
    EXPECT_EQ(edits.count(), 3);
    // Disabled, the invisible button cannot be pressed.
    QTest::mouseClick(capsule.clearButton(), Qt::LeftButton);
    EXPECT_EQ(edits.count(), 3);
}

TEST(HeaderButtonTest, LabelIsTooltipAndAccessibleNameAndDisabledIgnoresClicks) {
    HeaderButton button(QStringLiteral("arrow.clockwise"), QStringLiteral("Search again"));
    button.show();
    // The fixed 30 × 30 size is checked before any click, since the hit test below depends on it.
    EXPECT_EQ(button.size(), QSize(30, 30));
    EXPECT_EQ(button.toolTip(), QStringLiteral("Search again"));
    EXPECT_EQ(button.accessibleName(), QStringLiteral("Search again"));
    int presses = 0;
    QObject::connect(&button, &QAbstractButton::clicked, [&] { ++presses; });
    // A click with no position lands in the centre, inside the round area, and counts; the corner
    // click after it must not.
    QTest::mouseClick(&button, Qt::LeftButton);
    // The corner lies outside the round hit area.
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(presses, 1);
    button.setEnabled(false);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(presses, 1);
}

TEST(CheckCircleTest, RingGoesWhenOnAndClicksPassThrough) {
    // The ring fades from 0.32 when off to 0 when on, and stays at 0 past 1, where the spring
    // overshoots; the check mark grows from 0.3 to full size.
    EXPECT_DOUBLE_EQ(CheckCircle::ringOpacity(0), 0.32);
    EXPECT_DOUBLE_EQ(CheckCircle::ringOpacity(1), 0);
    EXPECT_DOUBLE_EQ(CheckCircle::ringOpacity(1.08), 0); // overshoot of the spring
    EXPECT_DOUBLE_EQ(CheckCircle::checkScale(0), 0.3);
    EXPECT_DOUBLE_EQ(CheckCircle::checkScale(1), 1);

    CheckCircle check(false, Theme::violet(), 20);
    EXPECT_EQ(check.size(), QSize(20, 20));
    // The circle takes no mouse events, so clicks reach whatever lies under it, such as the row it
    // sits in.
    EXPECT_TRUE(check.testAttribute(Qt::WA_TransparentForMouseEvents));
    check.show();
    check.setOn(true);
    // onAmount follows a spring, so the test waits until it settles within 0.01 of fully on.
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::abs(check.onAmount() - 1) < 0.01; }, 30000));
    EXPECT_NEAR(check.onAmount(), 1, 0.01);
}

TEST(ButtonStyleTest, ScaleFollowsHoverAndPress) {
    const PrimaryButtonStyle primary{Theme::violet()};
    const SecondaryButtonStyle secondary;
    struct Case {
        double hover, press, primary, secondary;
    };
    // Primary buttons grow to 1.03 when hovered and shrink to 0.96 when pressed; secondary ones do
    // not grow and shrink to 0.97. The last row, both hovered and pressed, gives the pressed
    // scale.
    const Case cases[] = {
        {0, 0, 1.0, 1.0}, {1, 0, 1.03, 1.0}, {0, 1, 0.96, 0.97}, {1, 1, 0.96, 0.97}, // pressed wins over hovered
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(primary.scale({true, c.hover, c.press}), c.primary, 1e-12);
        EXPECT_NEAR(secondary.scale({true, c.hover, c.press}), c.secondary, 1e-12);
    }
    // Capsule heights do not depend on the text: 40 for primary and 36 for secondary.
    EXPECT_DOUBLE_EQ(primary.capsuleSize(QStringLiteral("Scan")).height(), 40);
    EXPECT_DOUBLE_EQ(secondary.capsuleSize(QStringLiteral("Restart Now")).height(), 36);
}

TEST(ButtonStyleTest, DisabledPrimaryIsTheEnabledOneAtFortyFivePercent) {
    // Draws one primary button with the given enabled state at the given painter opacity into a
    // transparent 220 × 100 image.
    auto render = [](bool enabled, double opacity) {
        QImage image(220, 100, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setOpacity(opacity);
        PrimaryButtonStyle{Theme::ocean()}.paint(painter, QRectF(30, 20, 160, 40), QStringLiteral("Scan"),
                                                 {enabled, 0, 0});
        return image;
    };
    const QImage disabled = render(false, 1), faded = render(true, 0.45), enabled = render(true, 1);
    int differences = 0;
    for (int y = 0; y < disabled.height(); ++y)
        for (int x = 0; x < disabled.width(); ++x) {
            const QColor a = disabled.pixelColor(x, y), b = faded.pixelColor(x, y);
            // Only alpha and red are compared, with one step of slack for rounding between the two
            // ways of fading.
            if (std::abs(a.alpha() - b.alpha()) > 1 || std::abs(a.red() - b.red()) > 1) ++differences;
        }
    EXPECT_EQ(differences, 0);
    // Gradient, outline and shadow are all still there.
    EXPECT_EQ(enabled.pixelColor(40, 40).alpha(), 255);
    EXPECT_GT(disabled.pixelColor(40, 40).alpha(), 100);
    // (110, 66) is 6 below the capsule's bottom edge at 60, where only the shadow can reach.
    EXPECT_GT(disabled.pixelColor(110, 66).alpha(), 0); // shadow below the capsule
}

TEST(CapsuleButtonTest, ClickAndHitArea) {
    CapsuleButton button(QStringLiteral("Restart Now"), SecondaryButtonStyle{});
    button.show();
    // The capsule must be at least the secondary style's 36 high.
    EXPECT_GE(button.capsuleRect().height(), 36);
    int presses = 0;
    QObject::connect(&button, &QAbstractButton::clicked, [&] { ++presses; });
    QTest::mouseClick(&button, Qt::LeftButton);
    // The corner lies outside the rounded capsule, so only the first, centred click counts.
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(1, 1)); // outside the capsule
    EXPECT_EQ(presses, 1);
}

// Repainted, the button lays down its kept picture while it looks the same,
// and draws itself anew once its text, state or look changes.
TEST(CapsuleButtonTest, RepaintsShowWhatChanged) {
    CapsuleButton button(QStringLiteral("Undo"), PrimaryButtonStyle{Theme::ocean()});
    button.resize(button.sizeHint());
    // Renders into a cleared transparent image each time, so two grabs can be compared exactly.
    const auto grab = [&] {
        QImage image(button.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        button.render(&image);
        return image;
    };
    const QImage first = grab();
    // Two grabs with nothing changed must give identical pictures.
    EXPECT_EQ(grab(), first);
    const std::function<void()> changes[] = {
        [&] { button.setText(QStringLiteral("Done")); },
        [&] { button.setEnabled(false); },
        [&] { button.setLook(PrimaryButtonStyle{Theme::mint()}); },
    };
    QImage last = first;
    // Each change is compared with the picture just before it, not with the first one, so every
    // single change has to show on its own.
    for (const auto& change : changes) {
        change();
        const QImage now = grab();
        EXPECT_NE(now, last);
        last = now;
    }
}

TEST(SidebarRowTest, FillFollowsSelectionAndHover) {
    SidebarRow row(Section::duplicates);
    EXPECT_EQ(row.text(), QStringLiteral("Duplicates"));
    EXPECT_EQ(SidebarRow::symbol(Section::duplicates), QStringLiteral("doc.on.doc.fill"));
    // The fill is 0 at rest, 0.07 while hovered, and 0.15 once selected, hovered or not.
    EXPECT_DOUBLE_EQ(row.fillOpacity(), 0);
    row.show();
    // A hand-made enter event stands for the mouse arriving, since a test pointer cannot be relied
    // on to hover.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&row, &enter);
    EXPECT_DOUBLE_EQ(row.fillOpacity(), 0.07);
    row.setSelected(true);
    EXPECT_DOUBLE_EQ(row.fillOpacity(), 0.15); // selected and hovered keeps 15 %
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&row, &leave);
    EXPECT_DOUBLE_EQ(row.fillOpacity(), 0.15);
}

} // namespace
} // namespace brightnook
