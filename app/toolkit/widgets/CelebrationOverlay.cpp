#include "app/toolkit/widgets/CelebrationOverlay.h"

#include "app/toolkit/effects/CountingBytes.h"
#include "app/toolkit/effects/DrawnCheck.h"
#include "app/toolkit/effects/LayerCache.h"
#include "app/toolkit/effects/SparkleBurst.h"
#include "app/toolkit/look/Fonts.h"
#include "app/toolkit/look/SmallBlends.h"
#include "app/toolkit/look/Surfaces.h"
#include "app/toolkit/look/Symbols.h"
#include "app/toolkit/look/TextLook.h"
#include "app/toolkit/widgets/Buttons.h"
#include "app/toolkit/widgets/FadingText.h"
#include "app/toolkit/widgets/GlassScrollBar.h"
#include "app/toolkit/widgets/Notice.h"
#include "app/toolkit/widgets/ProgressCapsule.h"
#include "app/toolkit/widgets/SymbolView.h"

#include <QGraphicsEffect>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace brightnook {

namespace {

// The column's entrance: it fades in and grows from 92 % about its centre
// with a spring (response 0.6 s, damping fraction 0.75), drawn from a
// picture of the column while it moves. Settled, the column keeps its
// picture: the aurora's frames and the glitter beneath lay it down instead
// of painting the check, the figure, the texts and the buttons anew.
class EntranceEffect final : public LayerCache {
public:
    explicit EntranceEffect(QObject* parent)
        : LayerCache(parent), frames_([this] {
              update();
              return amount_.isAnimating(animationNow());
          }) {
        amount_.animate(1, Spring{0.6, 0.75}, animationNow());
        frames_.start();
    }

    bool isSettled() const { return !amount_.isAnimating(animationNow()); }

protected:
    // Room for the little overshoot of the spring.
    QRectF boundingRectFor(const QRectF& rect) const override {
        return rect.adjusted(-rect.width() * 0.05, -rect.height() * 0.05, rect.width() * 0.05, rect.height() * 0.05);
    }

    void draw(QPainter* painter) override {
        const double amount = amount_.value(animationNow());
        if (isSettled()) {
            drawCached(painter);
            return;
        }
        QPoint offset;
        const QPixmap picture = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
        if (picture.isNull()) return;
        const QRectF place(offset, QSizeF(picture.size()) / picture.devicePixelRatio());
        const double scale = 0.92 + 0.08 * amount;
        painter->save();
        painter->setOpacity(painter->opacity() * std::clamp(amount, 0.0, 1.0));
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->translate(place.center());
        painter->scale(scale, scale);
        painter->translate(-place.center());
        painter->drawPixmap(place.topLeft(), picture);
        painter->restore();
    }

private:
    AnimatedValue amount_{0};
    FrameTimer frames_;
};

} // namespace

// --- failure lines ----------------------------------------------------------------------

namespace {
constexpr qreal failureSymbol = 14;
const QColor failureColour(255, 255, 255, 217);

// Lays `text` out in `width`, wrapped between words and, where a word is
// longer than the width, within it; draws it at `at` when given a painter.
// Answers its height.
int wrapped(const QString& text, const QFont& font, int width, QPainter* painter = nullptr, QPointF at = {}) {
    QString shown = text;
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(shown, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    if (painter) layout.draw(painter, at);
    return static_cast<int>(std::ceil(y));
}
} // namespace

FailureLines::FailureLines(QWidget* parent) : QWidget(parent), font_(Fonts::system(12)) {
    setAttribute(Qt::WA_TranslucentBackground);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void FailureLines::setLines(const QStringList& lines) {
    lines_ = lines;
    measuredWidth_ = -1;
    updateGeometry();
    update();
}

int FailureLines::textWidth(int width) const { return std::max(1, width - 2 * margin - Notice::symbolColumn - 10); }

void FailureLines::measure(int width) const {
    if (width != measuredWidth_) {
        measuredWidth_ = width;
        heights_.assign(static_cast<std::size_t>(lines_.size()), 0);
    }
    tops_.assign(heights_.size() + 1, margin);
    const int one = QFontMetrics(font_).height();
    int y = margin;
    for (std::size_t i = 0; i < heights_.size(); ++i) {
        tops_[i] = y;
        y += (heights_[i] > 0 ? heights_[i] : one) + (i + 1 < heights_.size() ? spacing : 0);
    }
    tops_.back() = y;
}

bool FailureLines::measureLine(std::size_t index) const {
    if (heights_[index] > 0) return false;
    const QFontMetrics metrics(font_);
    const QString& line = lines_[static_cast<qsizetype>(index)];
    const int text = textWidth(measuredWidth_);
    // Most lines fit on one: only a longer one is wrapped to find its height.
    heights_[index] = line.contains(QLatin1Char('\n')) || metrics.horizontalAdvance(line) > text
        ? std::max(1, wrapped(line, font_, text))
        : metrics.height();
    return heights_[index] != metrics.height();
}

int FailureLines::heightForWidth(int width) const {
    if (lines_.isEmpty()) return 0;
    measure(width);
    // The lines the panel can show at its tallest are measured; further ones
    // count as one line each until they come into view.
    bool changed = false;
    for (std::size_t i = 0; i < heights_.size() && i < measuredAhead; ++i) changed = measureLine(i) || changed;
    if (changed) measure(width);
    return tops_.back() + margin;
}

QSize FailureLines::sizeHint() const {
    return {CelebrationOverlay::failuresWidth, heightForWidth(CelebrationOverlay::failuresWidth)};
}

void FailureLines::paintEvent(QPaintEvent* event) {
    if (lines_.isEmpty()) return;
    measure(width());
    const QRect area = event->rect();
    const auto firstAt = [&] {
        const auto first = std::upper_bound(tops_.begin(), tops_.end() - 1, area.top());
        return first == tops_.begin() ? std::size_t{0} : static_cast<std::size_t>(first - tops_.begin()) - 1;
    };
    // The lines in the part to paint are measured now; when one takes more
    // than a line, those below move down and the list grows.
    bool changed = false;
    for (std::size_t i = firstAt(); i + 1 < tops_.size() && tops_[i] <= area.bottom(); ++i)
        changed = measureLine(i) || changed;
    if (changed) {
        measure(width());
        updateGeometry();
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(font_);
    const QFontMetricsF metrics(font_);
    const int text = textWidth(width());
    const int left = margin + Notice::symbolColumn + 10;
    for (std::size_t index = firstAt(); index + 1 < tops_.size() && tops_[index] <= area.bottom(); ++index) {
        const int top = tops_[index];
        const qreal inset = std::max(0.0, (metrics.height() - failureSymbol) / 2);
        Symbols::paint(
            painter,
            QRectF(margin + (Notice::symbolColumn - failureSymbol) / 2, top + inset, failureSymbol, failureSymbol),
            QStringLiteral("exclamationmark.triangle.fill"), failureColour);
        painter.setPen(failureColour);
        const QString& line = lines_[static_cast<qsizetype>(index)];
        if (heights_[index] > metrics.height() + 1)
            wrapped(line, font_, text, &painter, QPointF(left, top));
        else
            painter.drawText(QPointF(left, top + metrics.ascent()), line);
    }
}

namespace {

// The failures' scroll view on the panel surface, its glass scroll bar
// inside the panel.
class FailuresPanel final : public QScrollArea {
public:
    explicit FailuresPanel(QWidget* parent) : QScrollArea(parent) {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // See-through all the way down: what lies beneath (the sparkles, the
        // dimmed window) is painted before the panel, never kept from before.
        setAttribute(Qt::WA_TranslucentBackground);
        viewport()->setAttribute(Qt::WA_TranslucentBackground);
        viewport()->setAutoFillBackground(false);
        dressGlassScrollBars(*this);
    }

protected:
    // The panel lies under the whole area, the lines' view and the scroll bar
    // beside it; the view's own paint events draw nothing of their own.
    bool event(QEvent* event) override {
        if (event->type() != QEvent::Paint) return QScrollArea::event(event);
        QPainter painter(this);
        Surfaces::panel(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14);
        return true;
    }
    // Moving the lines' pixels would move the panel and what shows through
    // it along with them: a scroll paints the whole view anew.
    void scrollContentsBy(int dx, int dy) override {
        QScrollArea::scrollContentsBy(dx, dy);
        viewport()->update();
    }
};

} // namespace

CelebrationOverlay::CelebrationOverlay(const Celebration& celebration, const Theme& theme, QWidget* parent)
    : QWidget(parent), celebration_(celebration), theme_(theme) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::StrongFocus);

    sparkles_ = new SparkleBurst(this);
    sparkles_->setTheme(theme_);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(30, 30, 30, 30);
    column_ = new QWidget(this);
    column_->setAttribute(Qt::WA_TranslucentBackground);
    outer->addWidget(column_, 0, Qt::AlignCenter);

    auto* column = new QVBoxLayout(column_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    check_ = new DrawnCheck(column_);
    check_->setTheme(theme_);
    column->addWidget(check_, 0, Qt::AlignHCenter);
    constexpr qreal warningSide = 62;
    constexpr int warningFrame = 104;
    warning_ =
        new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), QColor(255, 214, 10), warningSide, column_);
    warning_->setTopInset((warningFrame - warningSide) / 2);
    warning_->setFixedSize(int(warningSide) + 4, warningFrame);
    column->addWidget(warning_, 0, Qt::AlignHCenter);

    headline_ = TextLook::centredLabel(Fonts::rounded(30, QFont::Bold), Qt::white, column_);
    headline_->setContentsMargins(0, 8, 0, 0);
    column->addWidget(headline_, 0, Qt::AlignHCenter);

    figure_ = new CountingBytes(column_);
    figure_->setFont(Fonts::rounded(78, QFont::Black));
    column->addWidget(figure_, 0, Qt::AlignHCenter);
    caption_ = new FadingText(column_);
    caption_->setFont(Fonts::rounded(16, QFont::Medium));
    caption_->setColour(TextLook::white(0.8));
    column->addWidget(caption_, 0, Qt::AlignHCenter);

    detail_ = TextLook::centredLabel(Fonts::system(14), TextLook::white(0.75), column_);
    detail_->setWordWrap(true);
    detail_->setContentsMargins(0, 2, 0, 0);
    column->addWidget(detail_, 0, Qt::AlignHCenter);

    failures_ = new FailuresPanel(column_);
    failures_->setFixedWidth(failuresWidth);
    auto* lines = new FailureLines;
    failureLines_ = lines;
    failures_->setWidget(lines);
    // The scroll area fills what it holds with the window's colour, which
    // makes it opaque: what lies beneath would never be painted again there.
    lines->setAutoFillBackground(false);
    column->addWidget(failures_, 0, Qt::AlignHCenter);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    // 14 above the row, less what the buttons keep around their capsules.
    buttons->setContentsMargins(0, 14 - SecondaryButtonStyle::margins().top(), 0, 0);
    undo_ = new CapsuleButton(tr("Undo"), SecondaryButtonStyle{}, column_);
    emptyTrash_ = new CapsuleButton(tr("Empty from the Trash…"), SecondaryButtonStyle{}, column_);
    done_ = new CapsuleButton(tr("Done"), PrimaryButtonStyle{theme_}, column_);
    buttons->addStretch(1);
    buttons->addLayout(besidePrimary(undo_));
    buttons->addLayout(besidePrimary(emptyTrash_));
    buttons->addWidget(done_, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    column->addLayout(buttons);

    // Under the buttons while an Undo runs, as the cleaning's bar; its room
    // is kept while Undo is offered, so that nothing moves when it comes.
    restoreBar_ = new ProgressCapsule(column_);
    restoreBar_->setTheme(theme_);
    restoreBar_->setFixedWidth(restoreBarWidth);
    column->addWidget(restoreBar_, 0, Qt::AlignHCenter);

    connect(undo_, &QAbstractButton::clicked, this, &CelebrationOverlay::undoRequested);
    connect(emptyTrash_, &QAbstractButton::clicked, this, &CelebrationOverlay::askToPurge);
    connect(done_, &QAbstractButton::clicked, this, &CelebrationOverlay::doneRequested);

    // Until the entrance, the column is not to be seen.
    auto* hidden = new QGraphicsOpacityEffect(column_);
    hidden->setOpacity(0);
    column_->setGraphicsEffect(hidden);
    refresh();
}

double CelebrationOverlay::countedAt(double elapsed, std::int64_t bytes) {
    if (bytes < 1 || elapsed <= countDelay) return 0;
    return double(bytes) * ease(Ease::easeOut, (elapsed - countDelay) / countDuration);
}

void CelebrationOverlay::setCelebration(const Celebration& celebration) {
    const bool recount = celebration.bytes != celebration_.bytes;
    celebration_ = celebration;
    refresh();
    if (recount && entered_ && !figure_->isCounting())
        figure_->setValue(double(std::max<std::int64_t>(0, celebration_.bytes)));
}

void CelebrationOverlay::setHeadlineSource(std::function<QString()> source) {
    headlineSource_ = std::move(source);
    update();
}

void CelebrationOverlay::setTheme(const Theme& theme) {
    if (theme == theme_) return;
    theme_ = theme;
    sparkles_->setTheme(theme_);
    check_->setTheme(theme_);
    restoreBar_->setTheme(theme_);
    done_->setLook(PrimaryButtonStyle{theme_});
    refresh();
}

void CelebrationOverlay::setPurged(bool purged) {
    purged_ = purged;
    refresh();
}

void CelebrationOverlay::setCanUndo(bool canUndo) {
    canUndo_ = canUndo;
    refreshButtons();
}

void CelebrationOverlay::setRestoring(bool restoring) {
    restoring_ = restoring;
    refreshButtons();
}

void CelebrationOverlay::setRestoreProgress(double progress) { restoreBar_->setValue(progress); }

void CelebrationOverlay::setPurging(bool purging) {
    purging_ = purging;
    refreshButtons();
}

void CelebrationOverlay::refreshButtons() {
    const bool offered = canUndo_ && !purged_;
    undo_->setVisible(offered);
    emptyTrash_->setVisible(offered);
    const bool idle = !restoring_ && !purging_;
    undo_->setEnabled(idle);
    emptyTrash_->setEnabled(idle);
    QSizePolicy room = restoreBar_->sizePolicy();
    if (room.retainSizeWhenHidden() != offered) {
        room.setRetainSizeWhenHidden(offered);
        restoreBar_->setSizePolicy(room);
        // A hidden widget's new policy reaches no layout by itself.
        column_->layout()->invalidate();
        column_->updateGeometry();
    }
    restoreBar_->setVisible(offered && restoring_);
}

void CelebrationOverlay::refresh() {
    const bool freed = celebration_.bytes >= 1;
    sparkles_->setVisible(freed);
    check_->setVisible(freed);
    warning_->setVisible(!freed);
    figure_->setVisible(freed);
    caption_->setVisible(freed);

    headline_->setText(headlineSource_ ? headlineSource_() : celebration_.headline);

    figure_->setTotal(std::max<std::int64_t>(0, celebration_.bytes));
    QLinearGradient fill(0, 0, 0, 1);
    fill.setCoordinateMode(QGradient::ObjectBoundingMode);
    fill.setColorAt(0, Qt::white);
    fill.setColorAt(1, theme_.highlight);
    figure_->setFill(fill);
    QColor glow = theme_.accent;
    glow.setAlphaF(0.65f);
    figure_->setGlow(glow, 22);
    caption_->setText(purged_ ? tr("freed on your disk") : tr("ready to be freed"));

    detail_->setText(celebration_.detail);
    detail_->setVisible(!celebration_.detail.isEmpty());
    // A wrapping label asks for little width; it gets its one line, or 520 and more lines.
    detail_->setFixedWidth(std::min(detailWidth, detail_->fontMetrics().horizontalAdvance(celebration_.detail) + 8));

    failureLines_->setLines(celebration_.failures);
    failures_->setVisible(!celebration_.failures.isEmpty());
    if (!celebration_.failures.isEmpty()) {
        // As tall as the lines at the panel's width (without a scroll bar when they fit), up to the limit.
        const int wanted = failureLines_->heightForWidth(failuresWidth);
        failures_->setFixedHeight(std::min(failuresHeight, wanted));
    }
    refreshButtons();
    update();
}

void CelebrationOverlay::startEntrance() {
    entered_ = true;
    if (celebration_.bytes >= 1) sparkles_->restart();
    // Once the column stands, the same effect keeps its picture.
    column_->setGraphicsEffect(new EntranceEffect(column_));

    figure_->setValue(0);
    const double bytes = double(std::max<std::int64_t>(0, celebration_.bytes));
    QTimer::singleShot(int(countDelay * 1000), figure_, [this, bytes] { figure_->countTo(bytes, countDuration); });
}

void CelebrationOverlay::askToPurge() {
    if (question_) return;
    auto* box = new QMessageBox(window());
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QGuiApplication::applicationDisplayName());
    box->setText(tr("Delete these items for good?"));
    box->setInformativeText(
        tr("Only what this cleaning moved to the Trash is deleted. It cannot be undone, and "
           "everything else in the Trash stays."));
    QPushButton* remove = box->addButton(tr("Delete for good"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    remove->setObjectName(QStringLiteral("deleteForGood"));
    // The destructive choice reads as one; Return and Escape keep to Cancel.
    remove->setStyleSheet(QStringLiteral("color: #ff6961; font-weight: 600;"));
    // Room for the message on a few lines, and the question set off from it.
    box->setStyleSheet(QStringLiteral("QLabel#qt_msgbox_label { font-weight: 600; font-size: 15px; }"));
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addItem(new QSpacerItem(440, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), grid->rowCount(), 0, 1,
                      grid->columnCount());
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton* pressed) {
        if (pressed == remove) Q_EMIT purgeRequested();
    });
    question_ = box;
    box->open();
}

void CelebrationOverlay::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!entered_) startEntrance();
    setFocus(Qt::OtherFocusReason);
}

void CelebrationOverlay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    sparkles_->setGeometry(rect());
    sparkles_->lower();
}

void CelebrationOverlay::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && done_->isEnabled()) {
        Q_EMIT doneRequested();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CelebrationOverlay::paintEvent(QPaintEvent* event) {
    // A new wording may have been stored without a word to anyone.
    if (headlineSource_) {
        const QString headline = headlineSource_();
        if (headline != headline_->text()) headline_->setText(headline);
    }
    QPainter painter(this);
    SmallBlends::fillRect(painter, event->rect(), QColor(0, 0, 0, qRound(0.18 * 255)));
}

} // namespace brightnook
