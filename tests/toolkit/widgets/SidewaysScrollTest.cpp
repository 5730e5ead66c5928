#include "app/toolkit/widgets/SidewaysScroll.h"

#include "app/toolkit/effects/LayerCache.h"

#include <QGraphicsEffect>
#include <QHBoxLayout>
#include <QImage>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <array>

namespace brightnook {
namespace {

// A row of ten opaque white blocks, 60 points each, without gaps.
QWidget* blockRow() {
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (int i = 0; i < 10; ++i) {
        auto* block = new QWidget(content);
        block->setFixedSize(60, 20);
        block->setAutoFillBackground(true);
        QPalette palette = block->palette();
        palette.setColor(QPalette::Window, Qt::white);
        block->setPalette(palette);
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

// Inside a layer (the window's row is one), Qt cannot draw the fades: the
// row takes no effect there, and painting it starts no second painter on the
// device being painted.
TEST(SidewaysScrollTest, TakesNoEffectInsideALayer) {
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
    QWidget window;
    window.resize(300, 20);
    auto* layer = new QWidget(&window);
    layer->setGeometry(0, 0, 300, 20);
    layer->setGraphicsEffect(new LayerCache(layer));
    auto* scroll = new SidewaysScroll(blockRow(), layer);
    scroll->setGeometry(0, 0, 300, 20);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return scroll->horizontalScrollBar()->maximum() == 300; }));
    for (const int value : {0, 150, 300}) {
        scroll->horizontalScrollBar()->setValue(value);
        const QGraphicsEffect* fades = scroll->viewport()->graphicsEffect();
        EXPECT_FALSE(fades && fades->isEnabled()) << value;
        for (const QRect part : {QRect(0, 0, 40, 20), QRect(260, 0, 40, 20)}) window.repaint(part);
        const QImage image = window.grab().toImage();
        EXPECT_EQ(image.pixelColor(QPoint(150, 10) * image.devicePixelRatio()).alpha(), 255) << value;
    }
    EXPECT_TRUE(painterWarnings.isEmpty()) << painterWarnings.join(QLatin1Char('\n')).toStdString();

    // Taken out of the layer, the row fades again.
    scroll->setParent(&window);
    scroll->show();
    EXPECT_TRUE(scroll->viewport()->graphicsEffect()->isEnabled());
}

} // namespace
} // namespace brightnook
