/*
 * Builds the welcome and scanning screen and the orb's scanning centre. HeroScreen stacks three
 * blocks in a column centred by stretches: the title block, the orb, and a lower block. The orb's
 * middle is a stacked layout of the action button and a ScanningCenter, and the lower block stacks
 * a banner page and a scanning page. setScanning flips scanning_, fades the titles through their
 * text colours, and calls follow(), which sets the orb's glow and ring and chooses the page in
 * both stacks. ScanningCenter keeps two Shown slots, the incoming icon and the leaving one, and
 * paints both from their presence values.
 */
#include "app/toolkit/widgets/HeroScreen.h"

#include "app/toolkit/effects/Orb.h"
#include "app/toolkit/effects/OrbButton.h"
#include "app/toolkit/look/Blur.h"
#include "app/toolkit/look/Fonts.h"
#include "app/toolkit/look/Symbols.h"
#include "app/toolkit/look/TextLook.h"
#include "app/toolkit/widgets/AccessBanner.h"

#include <QLabel>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace brightnook {

namespace {

// One spring for both the incoming and the leaving icon, so the two move in step.
constexpr Spring iconSpring{0.18, 0.7};

} // namespace

// ---- ScanningCenter ----

ScanningCenter::ScanningCenter(QWidget* parent)
    : QWidget(parent), frames_([this] {
          // Repaints each frame and answers whether either icon is still moving.
          update();
          return isMoving();
      }) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Starts with the magnifying glass (a null icon) fully shown, with no transition.
    current_.presence.set(1);
}

// The icon plus shadow room on each side: 96 + 2 × 16 = 128 pixels square.
QSize ScanningCenter::sizeHint() const { return {iconSide + 2 * shadowRoom, iconSide + 2 * shadowRoom}; }

bool ScanningCenter::isMoving() const {
    const double now = animationNow();
    return current_.presence.isAnimating(now) || leaving_.presence.isAnimating(now);
}

void ScanningCenter::setIcon(const QIcon& icon) {
    // The same icon object stays without a transition.
    if (icon.isNull() == icon_.isNull() && icon.cacheKey() == icon_.cacheKey()) return;
    icon_ = icon;
    // Counted before the visibility check, so a change made while hidden also counts.
    ++transitions_;
    const double now = animationNow();
    // The current slot, with its prepared picture, becomes the leaving one and shrinks from
    // wherever its own transition stood. A change during a transition drops the older leaving
    // icon.
    leaving_ = std::move(current_);
    leaving_.presence.animate(0, iconSpring, now);
    // A fresh slot has an empty picture and shadow; prepare() makes them at the first paint.
    current_ = Shown{};
    current_.icon = icon;
    current_.presence.set(0);
    current_.presence.animate(1, iconSpring, now);
    if (!isVisible()) {
        // Off screen there is nothing to see change: it comes back as it stands.
        leaving_ = Shown{};
        current_.presence.set(1);
        update();
        return;
    }
    frames_.start();
    update();
}

void ScanningCenter::prepare(Shown& shown) {
    // Nothing is made for the magnifying glass, and nothing is made twice: a picture that exists
    // means its shadow does too.
    if (shown.icon.isNull() || !shown.picture.isNull()) return;
    const qreal ratio = devicePixelRatioF();
    // Works in device pixels: at ratio 2, the 96-pixel icon becomes 192.
    const int pixels = int(std::ceil(iconSide * ratio));
    shown.picture = shown.icon.pixmap(QSize(iconSide, iconSide), ratio).toImage();
    shown.picture = shown.picture.scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Black at 40 % in the icon's shape, blurred by 10, made once per icon.
    const int margin = int(std::ceil(shadowRoom * ratio));
    // The shadow canvas adds the margin on each side: at ratio 2 the margin is 32, so a 192-pixel
    // picture sits in a 256-pixel canvas.
    QImage shadow(shown.picture.width() + 2 * margin, shown.picture.height() + 2 * margin,
                  QImage::Format_ARGB32_Premultiplied);
    shadow.fill(Qt::transparent);
    {
        QPainter p(&shadow);
        p.drawImage(margin, margin, shown.picture);
        // SourceIn keeps the dark fill only where the icon has alpha, leaving the icon's
        // silhouette.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(shadow.rect(), QColor(0, 0, 0, qRound(0.4 * 255)));
    }
    // The blur radius is half of 10 device pixels: 5 at ratio 1, 10 at ratio 2, and never below 1.
    Blur::boxBlur(shadow, std::max(1, int(std::lround(10 * ratio / 2.0))), Blur::Edge::transparent);
    // The ratios are set after the pixel work, so both images paint at logical size.
    shown.picture.setDevicePixelRatio(ratio);
    shadow.setDevicePixelRatio(ratio);
    shown.shadow = shadow;
}

void ScanningCenter::paintShown(QPainter& painter, Shown& shown, double now) {
    const double presence = shown.presence.value(now);
    // A slot that has faded out is not drawn at all.
    if (presence <= 0.001) return;
    const QPointF centre = QRectF(rect()).center();
    painter.save();
    painter.setOpacity(std::clamp(presence, 0.0, 1.0));
    // Scales from 70 % at presence 0 to full size at 1, about the widget's centre; at presence 0.5
    // the scale is 0.85.
    const double scale = 0.7 + 0.3 * presence;
    painter.translate(centre);
    painter.scale(scale, scale);
    painter.translate(-centre);
    // A null icon draws the 46-pixel magnifying-glass symbol instead of a prepared picture.
    if (shown.icon.isNull()) {
        const qreal side = 46;
        Symbols::paint(painter, QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side),
                       QStringLiteral("magnifyingglass"), TextLook::white(0.9));
    } else {
        prepare(shown);
        const QRectF place(centre.x() - iconSide / 2.0, centre.y() - iconSide / 2.0, iconSide, iconSide);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The shadow canvas starts shadowRoom up and to the left of the icon and is moved down 5
        // pixels, so the shadow falls below the icon.
        painter.drawImage(place.topLeft() + QPointF(-shadowRoom, -shadowRoom + 5), shown.shadow);
        painter.drawImage(place, shown.picture);
    }
    painter.restore();
}

void ScanningCenter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double now = animationNow();
    // The leaving icon is drawn first, so the incoming one paints over it.
    paintShown(painter, leaving_, now);
    paintShown(painter, current_, now);
}

// ---- HeroScreen ----

HeroScreen::HeroScreen(AppState& model, const QString& title, const QString& subtitle, const QString& actionTitle,
                       const Theme& theme, QWidget* parent)
    : QWidget(parent), theme_(theme), titleFrames_([this] {
          // Each frame recolours the titles from titleShown_ and answers whether it is still
          // animating.
          applyTitleOpacity();
          return titleShown_.isAnimating(animationNow());
      }) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(32, 0, 32, 0);
    column->setSpacing(0);
    // Stretches at the top and bottom centre the three blocks vertically.
    column->addStretch(1);

    titleBlock_ = new QWidget(this);
    titleBlock_->setAttribute(Qt::WA_TranslucentBackground);
    auto* titles = new QVBoxLayout(titleBlock_);
    titles->setContentsMargins(0, 0, 0, 0);
    titles->setSpacing(8);
    title_ = TextLook::centredLabel(Fonts::rounded(38, QFont::Bold), Qt::white, titleBlock_);
    subtitle_ = TextLook::centredLabel(Fonts::system(15), TextLook::white(0.78), titleBlock_);
    subtitle_->setWordWrap(true);
    titles->addWidget(title_, 0, Qt::AlignHCenter);
    titles->addWidget(subtitle_, 0, Qt::AlignHCenter);
    column->addWidget(titleBlock_, 0, Qt::AlignHCenter);

    orb_ = new Orb(this);
    orb_->setTheme(theme_);
    orb_->setDiameter(orbDiameter);
    // The button and the scanning centre share one stacked layout in the orb's middle; follow()
    // picks which one shows.
    auto* middle = new QWidget;
    middle->setAttribute(Qt::WA_TranslucentBackground);
    middle_ = new QStackedLayout(middle);
    button_ = new OrbButton(actionTitle, middle);
    button_->setTheme(theme_);
    center_ = new ScanningCenter(middle);
    middle_->addWidget(button_);
    middle_->addWidget(center_);
    orb_->setCenter(middle);
    column->addWidget(orb_, 0, Qt::AlignHCenter);
    connect(button_, &QAbstractButton::clicked, this, &HeroScreen::actionTriggered);

    // The lower block holds either "Looking around…" or the banner.
    lower_ = new QWidget(this);
    lower_->setAttribute(Qt::WA_TranslucentBackground);
    // The lower block stays at least lowerBlockHeight tall, whichever page it shows.
    lower_->setMinimumHeight(lowerBlockHeight);
    lowerPages_ = new QStackedLayout(lower_);
    auto* scanningPage = new QWidget;
    scanningPage->setAttribute(Qt::WA_TranslucentBackground);
    auto* scanningLines = new QVBoxLayout(scanningPage);
    scanningLines->setContentsMargins(0, 0, 0, 0);
    scanningLines->setSpacing(6);
    looking_ = TextLook::centredLabel(Fonts::rounded(19, QFont::DemiBold), Qt::white, scanningPage);
    looking_->setText(tr("Looking around…"));
    name_ = TextLook::centredLabel(Fonts::system(13), TextLook::white(0.7), scanningPage);
    scanningLines->addWidget(looking_, 0, Qt::AlignHCenter);
    scanningLines->addWidget(name_, 0, Qt::AlignHCenter);
    scanningLines->addStretch(1);
    auto* bannerPage = new QWidget;
    bannerPage->setAttribute(Qt::WA_TranslucentBackground);
    auto* bannerLines = new QVBoxLayout(bannerPage);
    bannerLines->setContentsMargins(0, 0, 0, 0);
    banner_ = new AccessBanner(model, theme_, bannerPage);
    banner_->setMaximumBannerWidth(bannerWidth);
    bannerLines->addWidget(banner_);
    bannerLines->addStretch(1);
    // Adding order sets the indices follow() uses: 0 is the banner page and 1 the scanning page.
    lowerPages_->addWidget(bannerPage);
    lowerPages_->addWidget(scanningPage);
    column->addWidget(lower_);

    column->addStretch(1);
    // With scanning_ still false, follow() puts every part in its welcome state.
    setTexts(title, subtitle, actionTitle);
    setScanningName({});
    follow();
}

void HeroScreen::setTheme(const Theme& theme) {
    // Passed on to the orb, its button and the banner; the scanning centre takes no theme.
    theme_ = theme;
    orb_->setTheme(theme_);
    button_->setTheme(theme_);
    banner_->setTheme(theme_);
}

void HeroScreen::setTexts(const QString& title, const QString& subtitle, const QString& actionTitle) {
    title_->setText(title);
    subtitle_->setText(subtitle);
    // A wrapping label asks for little width; it gets its one line, or 520 and more lines.
    const int width = std::min(subtitleWidth, subtitle_->fontMetrics().horizontalAdvance(subtitle) + 8);
    subtitle_->setFixedWidth(width);
    // And the height of all its lines: the column, which centres the title
    // block, gives it the height it asks for without asking its width, and
    // lines squeezed into less spread up to the title.
    subtitle_->setMinimumHeight(subtitle_->heightForWidth(width));
    button_->setTitle(actionTitle);
}

void HeroScreen::setScanning(bool scanning, bool animated) {
    // An unchanged state does nothing, so repeated calls start no new fade.
    if (scanning == scanning_) return;
    scanning_ = scanning;
    if (animated) {
        // Scanning fades the titles out and ending the scan fades them back in, on a 0.5 s spring.
        titleShown_.animate(scanning_ ? 0 : 1, Spring{0.5, 1.0}, animationNow());
        titleFrames_.start();
    } else {
        // Jumps straight to the end state and applies it at once.
        titleShown_.set(scanning_ ? 0 : 1);
        applyTitleOpacity();
    }
    follow();
}

void HeroScreen::setProgress(double progress) {
    progress_ = progress;
    // Outside a scan the value is only stored; follow() hands it to the ring when scanning starts.
    if (scanning_) orb_->setProgress(progress_);
}

void HeroScreen::setScanningName(const QString& name) {
    // One line; an empty name keeps the line with a single space.
    const QString line = name.isEmpty() ? QStringLiteral(" ") : name;
    // Cut in the middle to 520 pixels, so a long name keeps its start and its end.
    name_->setText(name_->fontMetrics().elidedText(line, Qt::ElideMiddle, subtitleWidth));
}

void HeroScreen::setScanningIcon(const QIcon& icon) { center_->setIcon(icon); }

// The titles fade through their text colours, so they keep their place
// and need no graphics effect.
void HeroScreen::applyTitleOpacity() {
    const double shown = titleOpacity();
    // Each label keeps its own base strength, scaled by the amount shown: at halfway the title is
    // 0.5 white and the subtitle 0.39.
    for (auto [label, opacity] : {std::pair{title_, 1.0}, std::pair{subtitle_, 0.78}}) {
        TextLook::setColour(*label, TextLook::white(opacity * shown));
    }
}

// Clamped to 0–1 in case the animated value runs past either end.
double HeroScreen::titleOpacity() const { return std::clamp(titleShown_.value(animationNow()), 0.0, 1.0); }

void HeroScreen::follow() {
    // Runs after every state change and sets each scan-dependent part together; the orb's energy
    // glides on its own spring.
    orb_->setEnergy(scanning_ ? 1 : 0, Spring{0.6, 1.0});
    // Outside a scan the orb is given no progress value at all.
    orb_->setProgress(scanning_ ? std::optional<double>(progress_) : std::nullopt);
    // The cast gives both branches of the conditional the same type.
    middle_->setCurrentWidget(scanning_ ? static_cast<QWidget*>(center_) : button_);
    lowerPages_->setCurrentIndex(scanning_ ? 1 : 0);
}

} // namespace brightnook
