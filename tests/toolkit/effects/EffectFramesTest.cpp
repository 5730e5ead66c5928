#include "app/toolkit/effects/Aurora.h"
#include "app/toolkit/effects/Vortex.h"

#include <QEvent>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <set>

namespace brightnook {
namespace {

// Counts the aurora's paints and the distinct pictures (frame times) they show.
class PaintCounter final : public QObject {
public:
    explicit PaintCounter(AuroraBackground& aurora) : aurora_(aurora) { aurora.installEventFilter(this); }

    void reset() {
        paints = 0;
        frames.clear();
    }
    int paints = 0;
    std::set<double> frames;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &aurora_ && event->type() == QEvent::Paint) {
            ++paints;
            frames.insert(aurora_.frameTime());
        }
        return false;
    }

private:
    AuroraBackground& aurora_;
};

// The cleaning window: the aurora drifts at 15 frames a second beneath a
// translucent vortex at 30, and either one's frame repaints the whole window.
// The aurora's frames fall on passes where the vortex draws anyway: two
// repaints per aurora frame, not three.
TEST(EffectFramesTest, AuroraAndVortexShareTheWindowsRepaints) {
    QWidget window;
    window.resize(320, 200);
    auto* aurora = new AuroraBackground(&window);
    aurora->setGeometry(window.rect());
    aurora->setReduceMotion(false);
    auto* vortex = new Vortex(&window);
    vortex->setGeometry(window.rect());
    vortex->setReduceMotion(false);
    PaintCounter counter(*aurora);
    window.show();
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window)) GTEST_SKIP() << "the platform gives no active window";
    ASSERT_TRUE(QTest::qWaitFor([&] { return aurora->isTicking() && vortex->isMoving(); }, 30000));

    counter.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return counter.frames.size() >= 13; }, 60000));
    const int auroraFrames = int(counter.frames.size()) - 1; // the first was already on screen
    EXPECT_LE(counter.paints, 2 * auroraFrames + 3) << auroraFrames << " aurora frames";
    EXPECT_GE(counter.paints, 2 * auroraFrames - 3) << "the vortex draws twice per aurora frame";
}

} // namespace
} // namespace brightnook
