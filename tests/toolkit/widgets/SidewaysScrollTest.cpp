#include "app/toolkit/widgets/SidewaysScroll.h"

#include "app/toolkit/effects/LayerCache.h"

#include <QGraphicsEffect>
#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <array>

namespace brightnook {
namespace {

// A block that paints itself white all over.
class Block final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::white); }
};

// A row of ten white blocks, 60 points each, without gaps.
QWidget* blockRow() {
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (int i = 0; i < 10; ++i) {
        auto* block = new Block(content);
        block->setFixedSize(60, 20);
        row->addWidget(block);
    }
    row->addStretch(1);
    return content;
}

// An edge beyond which more of the row lies fades out, so the row shows it
// goes on; an edge with nothing beyond it stays whole.
TEST(SidewaysScrollTest, FadesTheEdgeBeyondWhichTheRowGoesOn) {
    SidewaysScroll scroll(blockRow());
    scroll.setFixedHeight(20);
    scroll.resize(300, 20);
    scroll.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&scroll));
    QScrollBar* bar = scroll.horizontalScrollBar();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() == 300; }));

    // Alpha at the start, the middle and the end of the view.
    const auto alphas = [&] {
        const QImage image = scroll.grab().toImage();
        const auto at = [&](int x) { return image.pixelColor(QPoint(x, 10) * image.devicePixelRatio()).alpha(); };
        return std::array<int, 3>{at(1), at(150), at(298)};
    };
    struct Case {
        int value;
        bool startFades, endFades;
    };
    for (const Case c : {Case{0, false, true}, Case{150, true, true}, Case{300, true, false}}) {
        SCOPED_TRACE(c.value);
        bar->setValue(c.value);
        const auto [start, middle, end] = alphas();
        EXPECT_EQ(middle, 255);
        if (c.startFades)
            EXPECT_LT(start, 60);
        else
            EXPECT_EQ(start, 255);
        if (c.endFades)
            EXPECT_LT(end, 60);
        else
            EXPECT_EQ(end, 255);
    }

    // Wide enough for the whole row: nothing fades.
    scroll.resize(700, 20);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() == 0; }));
    const QImage image = scroll.grab().toImage();
    EXPECT_EQ(image.pixelColor(QPoint(1, 10) * image.devicePixelRatio()).alpha(), 255);
    EXPECT_EQ(image.pixelColor(QPoint(598, 10) * image.devicePixelRatio()).alpha(), 255);
}

// Whoever fits the row to the visible width hears of each new width, also
// when the row was filled before it had its place.
TEST(SidewaysScrollTest, TellsEachNewWidth) {
    SidewaysScroll scroll(blockRow());
    QSignalSpy widths(&scroll, &SidewaysScroll::widthChanged);
    scroll.setFixedHeight(20);
    scroll.resize(300, 20);
    scroll.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&scroll));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !widths.isEmpty() && widths.back().at(0).toInt() == 300; }));
    for (const int width : {480, 220}) {
        scroll.resize(width, 20);
        EXPECT_TRUE(QTest::qWaitFor([&] { return widths.back().at(0).toInt() == width; })) << width;
        EXPECT_EQ(scroll.viewport()->width(), width);
    }
}

// Inside a layer (the window's row is one) the row fades all the same, as
// the layer's picture is taken and as parts of the window are painted
// again, without a second painter on the device being painted.
TEST(SidewaysScrollTest, FadesInsideALayerToo) {
    QStringList painterWarnings;
    static QStringList* caught = nullptr;
    caught = &painterWarnings;
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            if (text.contains(QStringLiteral("QPainter")) || text.contains(QStringLiteral("Painter not active")))
                caught->append(text);
        });
    const auto restore = qScopeGuard([previous] {
        qInstallMessageHandler(previous);
        caught = nullptr;
    });
    // The window is black, as the window's own background is dark.
    QWidget window;
    window.setAutoFillBackground(true);
    QPalette black = window.palette();
    black.setColor(QPalette::Window, Qt::black);
    window.setPalette(black);
    window.resize(300, 20);
    auto* layer = new QWidget(&window);
    layer->setGeometry(0, 0, 300, 20);
    auto* cache = new LayerCache(layer);
    layer->setGraphicsEffect(cache);
    auto* scroll = new SidewaysScroll(blockRow(), layer);
    scroll->setGeometry(0, 0, 300, 20);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return scroll->horizontalScrollBar()->maximum() == 300; }));
    struct Case {
        int value;
        bool startFades, endFades;
    };
    for (const Case c : {Case{0, false, true}, Case{150, true, true}, Case{300, true, false}}) {
        SCOPED_TRACE(c.value);
        scroll->horizontalScrollBar()->setValue(c.value);
        EXPECT_EQ(scroll->fadesStart(), c.startFades);
        EXPECT_EQ(scroll->fadesEnd(), c.endFades);
        // As the layer's picture has it and as the window shows it, also
        // after a part of the row changed and parts were painted again.
        for (const bool parts : {false, true}) {
            if (parts) {
                scroll->widget()->findChildren<Block*>().front()->update();
                for (const QRect part : {QRect(0, 0, 40, 20), QRect(260, 0, 40, 20)}) window.repaint(part);
            } else {
                window.repaint();
            }
            const QImage pictures[] = {window.grab().toImage(), window.screen()->grabWindow(window.winId()).toImage()};
            for (const QImage& image : pictures) {
                // White as it shows over black.
                const auto at = [&](int x) { return image.pixelColor(QPoint(x, 10) * image.devicePixelRatio()).red(); };
                const bool shown = &image != &pictures[0];
                EXPECT_EQ(at(150), 255) << parts << shown;
                if (c.startFades)
                    EXPECT_LT(at(1), 60) << parts << shown;
                else
                    EXPECT_EQ(at(1), 255) << parts << shown;
                if (c.endFades)
                    EXPECT_LT(at(298), 60) << parts << shown;
                else
                    EXPECT_EQ(at(298), 255) << parts << shown;
            }
        }
    }
    EXPECT_GT(cache->renders(), 0);
    EXPECT_TRUE(painterWarnings.isEmpty()) << painterWarnings.join(QLatin1Char('\n')).toStdString();
}

} // namespace
} // namespace brightnook
