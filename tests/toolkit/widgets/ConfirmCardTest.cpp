#include "app/toolkit/look/Theme.h"
#include "app/toolkit/widgets/Buttons.h"
#include "app/toolkit/widgets/ConfirmCard.h"
#include "app/toolkit/widgets/Notice.h"
#include "app/toolkit/widgets/SymbolView.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace brightnook {
namespace {

class ConfirmCardTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(1160, 760);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        card = new ConfirmCard(QStringLiteral("Remove 2 apps?"), QStringLiteral("Remove"), Theme::violet());
        auto* body = new QWidget;
        body->setFixedHeight(120);
        card->setBody(body);
        card->presentOver(&window);
    }
    // A click as the window system delivers it, so hit testing applies.
    void click(QPoint at) { QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, at); }

    QWidget window;
    ConfirmCard* card = nullptr;
};

TEST_F(ConfirmCardTest, LiesOverTheWholeWindowWithTheCardInTheMiddle) {
    EXPECT_EQ(card->geometry(), window.rect());
    EXPECT_EQ(card->card()->width(), ConfirmCard::cardWidth);
    EXPECT_EQ(card->card()->geometry().center().x(), window.rect().center().x());
    // Title, body and buttons, in that order, inside the card.
    EXPECT_LT(card->titleLabel()->y(), card->body()->y());
    EXPECT_LT(card->body()->y(), card->confirmButton()->y());
    EXPECT_GT(card->confirmButton()->x(), card->cancelButton()->x());
    window.resize(1000, 680);
    EXPECT_EQ(card->geometry(), window.rect());
}

TEST_F(ConfirmCardTest, BackdropClickCancelsOnceAndTheCardItselfDoesNot) {
    QSignalSpy cancelled(card, &ConfirmCard::cancelled);
    QSignalSpy confirmed(card, &ConfirmCard::confirmed);
    const QRect inside = card->card()->geometry();
    click(inside.topLeft() + QPoint(ConfirmCard::padding / 2, inside.height() / 2)); // the card's margin
    click(card->body()->mapTo(&window, card->body()->rect().center()));
    EXPECT_EQ(cancelled.count(), 0);
    click(QPoint(10, 10));
    EXPECT_EQ(cancelled.count(), 1);
    click(QPoint(window.width() - 5, window.height() - 5));
    EXPECT_EQ(cancelled.count(), 2);
    EXPECT_EQ(confirmed.count(), 0);
    // The card never hides itself.
    EXPECT_TRUE(card->isVisible());
}

// The second click of a double click is no click of its own: whether its
// first click opened the card or landed on the backdrop, it never cancels.
TEST_F(ConfirmCardTest, SecondClickOfADoubleClickDoesNotCancel) {
    QSignalSpy cancelled(card, &ConfirmCard::cancelled);
    QTest::mouseDClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(cancelled.count(), 1);
    // A click of its own still does.
    click(QPoint(10, 10));
    EXPECT_EQ(cancelled.count(), 2);
}

TEST_F(ConfirmCardTest, EscapeCancelsReturnConfirmsEvenFromAFocusedButton) {
    QSignalSpy cancelled(card, &ConfirmCard::cancelled);
    QSignalSpy confirmed(card, &ConfirmCard::confirmed);
    EXPECT_TRUE(card->hasFocus());
    QTest::keyClick(card, Qt::Key_Escape);
    QTest::keyClick(card, Qt::Key_Return);
    QTest::keyClick(card, Qt::Key_Enter);
    EXPECT_EQ(cancelled.count(), 1);
    EXPECT_EQ(confirmed.count(), 2);
    // Keys a button does not take go on to the card.
    QTest::keyClick(card->cancelButton(), Qt::Key_Return);
    QTest::keyClick(card->confirmButton(), Qt::Key_Escape);
    EXPECT_EQ(cancelled.count(), 2);
    EXPECT_EQ(confirmed.count(), 3);
    click(card->confirmButton()->mapTo(&window, card->confirmButton()->capsuleRect().center().toPoint()));
    click(card->cancelButton()->mapTo(&window, card->cancelButton()->capsuleRect().center().toPoint()));
    EXPECT_EQ(cancelled.count(), 3);
    EXPECT_EQ(confirmed.count(), 4);
}

// The card's surface is frosted: what lies below shows through blurred, so
// sharp black and white stripes under it turn into an even grey.
TEST_F(ConfirmCardTest, WhatLiesBelowShowsThroughTheCardBlurred) {
    QImage below(card->size(), QImage::Format_ARGB32_Premultiplied);
    for (int x = 0; x < below.width(); ++x) {
        const QRgb colour = (x / 4) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
        for (int y = 0; y < below.height(); ++y) below.setPixel(x, y, colour);
    }
    card->setBackdrop(below);
    ASSERT_TRUE(card->hasBackdrop());
    const QImage shown = card->grab().toImage();
    auto spread = [&](QPoint from) {
        int lowest = 255, highest = 0;
        for (int dx = 0; dx < 8; ++dx) {
            const int grey = qGray(shown.pixel(from + QPoint(dx, 0)));
            lowest = std::min(lowest, grey);
            highest = std::max(highest, grey);
        }
        return highest - lowest;
    };
    const QPoint inside(card->card()->geometry().center().x(), card->card()->geometry().top() + 12);
    EXPECT_LT(spread(inside), 12);
    QImage dark(card->size(), QImage::Format_ARGB32_Premultiplied);
    dark.fill(Qt::black);
    card->setBackdrop(dark);
    EXPECT_GT(qGray(shown.pixel(inside)), qGray(card->grab().toImage().pixel(inside)) + 10);

    // A picture of another size no longer lies under the card.
    card->setBackdrop(below.scaled(below.size() / 2));
    card->grab();
    EXPECT_FALSE(card->hasBackdrop());
}

TEST(Notice, LongTextWrapsUnderItsFirstLineWithTheSymbolOnTop) {
    QWidget holder;
    auto* column = new QVBoxLayout(&holder);
    auto* shortNotice = new Notice(QStringLiteral("Keep it."), QStringLiteral("key.fill"), Qt::yellow);
    auto* longNotice = new Notice(QStringLiteral("Some of these items need the administrator password, and the apps "
                                                 "that are still open will be asked to quit before anything goes."),
                                  QStringLiteral("exclamationmark.triangle.fill"), Qt::yellow);
    column->addWidget(shortNotice);
    column->addWidget(longNotice);
    holder.resize(300, 200);
    holder.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&holder));
    EXPECT_GT(longNotice->label()->height(), 2 * shortNotice->label()->height());
    // Texts of stacked notices line up; the symbol sits at the top.
    EXPECT_EQ(longNotice->label()->x(), shortNotice->label()->x());
    EXPECT_EQ(longNotice->symbolView()->width(), Notice::symbolColumn);
    EXPECT_LT(longNotice->symbolView()->geometry().bottom(), longNotice->label()->geometry().center().y());
}

TEST(Notice, TextThatFitsOneLineTakesOneLine) {
    QWidget holder;
    auto* column = new QVBoxLayout(&holder);
    auto* notice = new Notice(QStringLiteral("Everything goes to the Trash, and you can undo it right after."),
                              QStringLiteral("arrow.uturn.backward.circle.fill"), Qt::white);
    column->addWidget(notice);
    column->addStretch(1);
    holder.resize(ConfirmCard::cardWidth, 300);
    holder.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&holder));
    // The height follows the width it gets: one line, no room under it.
    EXPECT_TRUE(notice->hasHeightForWidth());
    const int oneLine = notice->label()->heightForWidth(notice->label()->width());
    EXPECT_LT(oneLine, 2 * notice->label()->fontMetrics().lineSpacing());
    EXPECT_EQ(notice->label()->height(), oneLine);
    EXPECT_EQ(notice->height(), oneLine);
}

} // namespace
} // namespace brightnook
