/*
 * Paints and wires the small shared controls of the tool headers and lists. Each control draws
 * itself with QPainter through the shared look helpers, in a fixed pixel geometry that its
 * sizeHint repeats. The round and capsule buttons override hitButton so that a click outside the
 * drawn shape misses. CheckCircle draws from a spring-driven value that a frame timer steps, and
 * its static paint lets other views draw the same check. SearchCapsule wraps a frameless QLineEdit
 * and forwards its text changes after switching the clear button on or off.
 */
#include "app/toolkit/widgets/Controls.h"

#include "app/toolkit/look/Fonts.h"
#include "app/toolkit/look/Surfaces.h"
#include "app/toolkit/look/Symbols.h"
#include "app/toolkit/look/TextLook.h"
#include "app/toolkit/model/Format.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace brightnook {

bool showsFocusRing(const QWidget& widget) {
    // Qt sets WA_KeyboardFocusChange on the window when focus last moved by keyboard, so a widget
    // focused by a mouse click draws no ring.
    return widget.hasFocus() && widget.window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void dressPaintedList(QListView& list) {
    list.setFrameShape(QFrame::NoFrame);
    list.setAttribute(Qt::WA_TranslucentBackground);
    // The viewport does the background painting, so it needs the same translucency as the list,
    // and it must not fill itself either.
    list.viewport()->setAttribute(Qt::WA_TranslucentBackground);
    list.viewport()->setAutoFillBackground(false);
    list.setMouseTracking(true);
    list.setSelectionMode(QAbstractItemView::NoSelection);
    list.setEditTriggers(QAbstractItemView::NoEditTriggers);
    list.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list.setFocusPolicy(Qt::StrongFocus);
}

// --- search capsule -----------------------------------------------------------

class ClearSearchButton final : public QAbstractButton {
public:
    explicit ClearSearchButton(QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::ArrowCursor);
        // NoFocus keeps a click on the button from pulling focus away from the text field.
        setFocusPolicy(Qt::NoFocus);
        // 16 × 16 is the 16 counted in SearchCapsule::sizeHint.
        setFixedSize(16, 16);
        setAccessibleName(QObject::tr("Clear search"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // Fully transparent while disabled (nothing to clear).
        if (!isEnabled()) return;
        QPainter painter(this);
        // The 1.5 px inset leaves a 13 × 13 box for the symbol.
        Symbols::paint(painter, QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), QStringLiteral("xmark.circle.fill"),
                       TextLook::white(0.55));
    }
};

SearchCapsule::SearchCapsule(QWidget* parent)
    : QWidget(parent), field_(new QLineEdit(this)), clear_(new ClearSearchButton(this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedHeight(30);
    auto* row = new QHBoxLayout(this);
    // The 29 px left margin is the 11 px edge, the 12 px glass symbol drawn at x = 11 by
    // paintEvent, and a 6 px gap.
    row->setContentsMargins(11 + 12 + 6, 0, 11, 0); // the glass symbol is painted in the left margin
    row->setSpacing(6);

    field_->setFrame(false);
    field_->setPlaceholderText(tr("Search"));
    field_->setFont(Fonts::system(13));
    field_->setFixedWidth(130);
    field_->setAttribute(Qt::WA_MacShowFocusRect, false);
    field_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; color: white; }"));
    row->addWidget(field_);
    row->addWidget(clear_);

    // The field starts empty; the textChanged handler below keeps the button's state in step with
    // the text from then on.
    clear_->setEnabled(false);
    // Clearing goes through the field, so its textChanged runs the handler below: the button
    // disables itself and the capsule emits the empty text.
    connect(clear_, &QAbstractButton::clicked, this, [this] { field_->clear(); });
    connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
        clear_->setEnabled(!text.isEmpty());
        clear_->update();
        Q_EMIT textChanged(text);
    });
}

QString SearchCapsule::text() const { return field_->text(); }

void SearchCapsule::setText(const QString& text) {
    // Only different text reaches the field, so setting the current text again leaves the field
    // and its cursor alone, and nothing is emitted.
    if (text != field_->text()) field_->setText(text);
}

QAbstractButton* SearchCapsule::clearButton() const { return clear_; }

// 192 wide: 11 edge + 12 glass + 6 gap + 130 field + 6 spacing + 16 clear button + 11 edge. The 30
// matches the fixed height.
QSize SearchCapsule::sizeHint() const { return {11 + 12 + 6 + 130 + 6 + 16 + 11, 30}; }

void SearchCapsule::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Surfaces::glass(painter, Surfaces::capsule(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5)));
    // Vertically centred: at height 30 the symbol's box runs from y = 9 to 21.
    Symbols::paint(painter, QRectF(11, (height() - 12) / 2.0, 12, 12), QStringLiteral("magnifyingglass"),
                   TextLook::white(0.6));
}

// --- header button --------------------------------------------------------------

HeaderButton::HeaderButton(const QString& symbol, const QString& label, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol) {
    // The circle of radius 15 in hitButton and the symbol box at (9, 9, 12, 12) both assume
    // exactly this 30 × 30 size.
    setFixedSize(30, 30);
    setCursor(Qt::PointingHandCursor);
    setToolTip(label);
    setAccessibleName(label);
    setAttribute(Qt::WA_TranslucentBackground);
}

void HeaderButton::setSymbol(const QString& symbol) {
    symbol_ = symbol;
    update();
}

void HeaderButton::setDisabledOpacity(double opacity) {
    disabledOpacity_ = opacity;
    update();
}

bool HeaderButton::hitButton(const QPoint& pos) const {
    const QPointF d = QPointF(pos) - QRectF(rect()).center();
    // A press counts only inside the drawn circle. A press at (2, 2) lies at (−13, −13) from the
    // centre, and 338 > 225, so the corner misses.
    return d.x() * d.x() + d.y() * d.y() <= 15.0 * 15.0;
}

void HeaderButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The opacity stays set for the rest of the paint, so the glass, the symbol and any ring all
    // dim together.
    if (!isEnabled()) painter.setOpacity(disabledOpacity_);
    QPainterPath circle;
    circle.addEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    Surfaces::glass(painter, circle);
    // Pressed is shown as a faint white wash over the glass.
    if (isDown()) painter.fillPath(circle, QColor(255, 255, 255, 24));
    // Symbols drawn at 12 pixels in a semibold face fill a box about that tall.
    Symbols::paint(painter, QRectF(9, 9, 12, 12), symbol_, QColor(255, 255, 255, 235));
    // The ring is inset 1 px so that the 1.5 px pen stays inside the widget.
    if (showsFocusRing(*this)) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(255, 255, 255, 120), 1.5));
        painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
}

// --- tag ------------------------------------------------------------------------

namespace {

// Sizing and painting both use this one font, so the size hint fits the drawn text.
QFont tagFont() { return Fonts::system(9.5, QFont::Bold); }

} // namespace

Tag::Tag(const QString& text, const QColor& colour, QWidget* parent) : QWidget(parent), text_(text), colour_(colour) {
    setAttribute(Qt::WA_TranslucentBackground);
    // A fixed policy, together with minimumSizeHint returning sizeHint, keeps layouts from
    // stretching or squeezing the tag.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Tag::setText(const QString& text) {
    text_ = text;
    // The width depends on the text, so the layout must ask again; a colour change only repaints.
    updateGeometry();
    update();
}

void Tag::setColour(const QColor& colour) {
    colour_ = colour;
    update();
}

QSize Tag::sizeHint() const {
    const QFontMetricsF metrics(tagFont());
    // Adds 5 px on each side and 1.5 px above and below, matching the text rect in paintEvent. An
    // advance of 20.3 and a height of 11.2 give 31 × 15.
    return {int(std::ceil(metrics.horizontalAdvance(text_) + 10)), int(std::ceil(metrics.height() + 3))};
}

void Tag::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor back = colour_;
    // The fill keeps the colour's hue at 16 % of its alpha: an opaque colour gives a background at
    // alpha 0.16.
    back.setAlphaF(0.16f * colour_.alphaF());
    painter.fillPath(Surfaces::capsule(rect()), back);
    painter.setFont(tagFont());
    painter.setPen(colour_);
    painter.drawText(QRectF(rect()).adjusted(5, 1.5, -5, -1.5), Qt::AlignCenter | Qt::TextSingleLine, text_);
}

// --- check circle -------------------------------------------------------------------

CheckCircle::CheckCircle(bool isOn, const Theme& theme, qreal size, QWidget* parent)
    : QWidget(parent), isOn_(isOn), theme_(theme), size_(size), amount_(isOn ? 1 : 0), frames_([this] {
          // Each frame repaints and keeps the timer running only while the spring is still moving.
          update();
          return amount_.isAnimating(animationNow());
      }) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // A fractional size rounds up: 18.5 gives a 19 × 19 widget.
    setFixedSize(int(std::ceil(size)), int(std::ceil(size)));
}

void CheckCircle::setOn(bool on) {
    // Setting the current state starts no animation.
    if (on == isOn_) return;
    isOn_ = on;
    amount_.animate(on ? 1 : 0, Spring{0.25, 0.6}, animationNow());
    frames_.start(); // stops by itself once the spring has settled
    update();
}

void CheckCircle::setTheme(const Theme& theme) {
    theme_ = theme;
    update();
}

// The raw spring value, which can pass a little beyond 0 or 1; paint clamps it where it needs to.
double CheckCircle::onAmount() const { return amount_.value(animationNow()); }

// The ring fades out as the check comes in: 0.32 when off, 0.16 at 0.5, 0 when on, and 0 for any
// overshoot past 1.
double CheckCircle::ringOpacity(double onAmount) { return 0.32 * std::clamp(1.0 - onAmount, 0.0, 1.0); }

// The mark grows from 30 % to full size. An overshoot to 1.1 draws it at 1.07, and negative
// amounts stay at 0.3.
double CheckCircle::checkScale(double onAmount) { return 0.3 + 0.7 * std::max(0.0, onAmount); }

QSize CheckCircle::sizeHint() const { return {int(std::ceil(size_)), int(std::ceil(size_))}; }

void CheckCircle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paint(painter, QRectF(0, 0, size_, size_), onAmount(), theme_);
}

void CheckCircle::paint(QPainter& painter, const QRectF& box, double onAmount, const Theme& theme) {
    const double k = onAmount;
    painter.save();
    const double ring = ringOpacity(k);
    // A ring or disc below 0.001 is skipped rather than drawn invisibly.
    if (ring > 0.001) {
        painter.setPen(QPen(TextLook::white(ring), 1.5));
        painter.setBrush(Qt::NoBrush);
        // Inset by half of the 1.5 px pen so the stroke stays within the box.
        painter.drawEllipse(box.adjusted(0.75, 0.75, -0.75, -0.75));
    }
    const double visible = std::clamp(k, 0.0, 1.0);
    if (visible > 0.001) {
        // Multiplies into the painter's existing opacity, so a caller's fade still applies; the
        // restore below undoes the change.
        painter.setOpacity(painter.opacity() * visible);
        QLinearGradient gradient(box.topLeft(), box.bottomRight());
        gradient.setColorAt(0, theme.accent);
        gradient.setColorAt(1, theme.highlight);
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawEllipse(box);
        // The mark's side is half the box width times the scale: a 20 px box gives 10 px when
        // fully on and 3 px at amount 0.
        const double side = box.width() * 0.5 * checkScale(k);
        const QRectF mark(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
        Symbols::paint(painter, mark, QStringLiteral("checkmark"), QColor(0, 0, 0, qRound(0.78 * 255)));
    }
    painter.restore();
}

// --- filter chip ---------------------------------------------------------------------

CountChip::CountChip(const QString& title, QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setText(title);
    // The size hint returns the same 26 for the height.
    setFixedHeight(height);
}

void CountChip::setCount(int count) {
    if (count_ == count) return;
    count_ = count;
    // The count's width feeds sizeHint, so the layout is asked again; a change of current state
    // only repaints.
    updateGeometry();
    update();
}

void CountChip::setCurrent(bool current) {
    if (current_ == current) return;
    current_ = current;
    update();
}

QSize CountChip::sizeHint() const {
    const QFontMetrics metrics(Fonts::system(12, QFont::Medium));
    // Title width + a 5 px gap + count width, plus 11 px padding on each side. At the hinted width
    // the two texts drawn in paintEvent sit exactly 5 px apart.
    const int width = metrics.horizontalAdvance(text()) + 5 + metrics.horizontalAdvance(Format::count(count_));
    return {width + 2 * padding, height};
}

void CountChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The chip of the filter in force is drawn at 20 % white, the others at 7 %.
    painter.fillPath(Surfaces::capsule(QRectF(rect())), TextLook::white(current_ ? 0.2 : 0.07));
    painter.setFont(Fonts::system(12, QFont::Medium));
    const QRect inner = rect().adjusted(padding, 0, -padding, 0);
    painter.setPen(Qt::white);
    painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter, text());
    painter.setPen(TextLook::white(0.55));
    // The title and the count share one inner rect: the title is left-aligned and the count
    // right-aligned.
    painter.drawText(inner, Qt::AlignRight | Qt::AlignVCenter, Format::count(count_));
    if (showsFocusRing(*this)) {
        painter.setPen(QPen(QColor(255, 255, 255, 120), 1.5));
        painter.drawPath(Surfaces::capsule(QRectF(rect()).adjusted(1, 1, -1, -1)));
    }
}

// Only presses inside the capsule's rounded outline count.
bool CountChip::hitButton(const QPoint& pos) const { return Surfaces::capsule(QRectF(rect())).contains(pos); }

} // namespace brightnook
