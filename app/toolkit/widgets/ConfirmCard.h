// The card a tool screen shows before it cleans: a dimmed backdrop over the
// whole window and, in the middle, a card with a title, the body the tool
// gives (what will go, how much, warnings), Cancel and a confirm button.
//
//     auto* card = new ConfirmCard(tr("Remove 3 apps?"), tr("Remove"), Theme::violet());
//     card->setBody(body);
//     connect(card, &ConfirmCard::cancelled, card, &QObject::deleteLater);
//     connect(card, &ConfirmCard::confirmed, ...);
//     card->presentOver(screen);
//
// The card never hides itself: both signals only report the choice, and the
// caller takes the card away and acts.
#pragma once

#include "app/toolkit/look/Theme.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace brightnook {

class CapsuleButton;

class ConfirmCard final : public QWidget {
    Q_OBJECT

public:
    static constexpr int cardWidth = 540;
    static constexpr int padding = 26;
    static constexpr qreal cornerRadius = 26;

    ConfirmCard(const QString& title, const QString& confirmTitle, const Theme& theme, QWidget* parent = nullptr);

    // The body between the title and the buttons; the card takes it and
    // deletes an earlier one. The card does not scroll it: a tall body
    // brings its own scrolling.
    void setBody(QWidget* body);
    QWidget* body() const { return body_; }

    void setTitle(const QString& title);
    void setTheme(const Theme& theme);

    // Lays the card over the whole window that `anywhere` belongs to, keeps
    // it there as the window resizes, shows it and gives it the keyboard.
    void presentOver(QWidget* anywhere);

    // What the window shows below the card, in the card's own coordinates
    // (a picture taken just before it appears): the card's surface blurs it,
    // as a frosted material does. Dropped once the card changes size.
    void setBackdrop(const QImage& below);
    bool hasBackdrop() const { return !backdrop_.isNull(); }

    // The card itself, inside the backdrop.
    QWidget* card() const { return card_; }
    QLabel* titleLabel() const { return title_; }
    CapsuleButton* cancelButton() const { return cancel_; }
    CapsuleButton* confirmButton() const { return confirm_; }

Q_SIGNALS:
    // Cancel, Escape, or one click on the backdrop outside the card (never
    // the second click of a double click, whose first may have opened it).
    void cancelled();
    // The confirm button or Return.
    void confirmed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeCard();

    Theme theme_;
    QWidget* card_;
    QVBoxLayout* column_;
    QLabel* title_;
    QWidget* body_ = nullptr;
    QImage backdrop_;        // sharp, as given
    QImage blurredBackdrop_; // made on first paint
    CapsuleButton* cancel_;
    CapsuleButton* confirm_;
    QPointer<QWidget> host_;
    bool pressedOnBackdrop_ = false;
};

} // namespace brightnook
