/*
 * A banner with a lock symbol, a title and explanation, an optional settings button and a close
 * button, drawn on a rounded glass surface behind its inner row. Static functions decide from the
 * held-up count, the access and the dismissal whether it shows, what it says and whether settings
 * is offered. refresh applies them to the labels and the visibility, and it runs at construction,
 * on the model's access and dismissal signals, and when the count or subject changes. Closing
 * records the dismissal in the model and then emits dismissed.
 */
#include "app/toolkit/widgets/AccessBanner.h"

#include "app/toolkit/look/Fonts.h"
#include "app/toolkit/look/Surfaces.h"
#include "app/toolkit/look/Symbols.h"
#include "app/toolkit/look/TextLook.h"
#include "app/toolkit/model/AppState.h"
#include "app/toolkit/model/Format.h"
#include "app/toolkit/widgets/Buttons.h"
#include "app/toolkit/widgets/Controls.h"
#include "app/toolkit/widgets/SymbolView.h"
#include "core/platform/SystemInfo.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QUrl>
#include <QVBoxLayout>

namespace brightnook {

namespace {

// The wording names macOS; the running system's name takes its place.
QString withSystemName(QString text) {
    // Every occurrence is replaced.
    return text.replace(QLatin1String("macOS"), QString::fromStdString(platform::systemName()));
}

QBrush lockBrush(const Theme& theme) {
    QLinearGradient gradient(0, 0, 1, 1);
    // Bounding-box coordinates make the gradient run from the top-left to the bottom-right of
    // whatever it fills, at any size.
    gradient.setCoordinateMode(QGradient::ObjectBoundingMode);
    gradient.setColorAt(0, theme.accent);
    gradient.setColorAt(1, theme.highlight);
    return gradient;
}

// The "xmark" in a 22 × 22 frame that takes clicks over its whole square.
class CloseButton final : public QAbstractButton {
public:
    explicit CloseButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(22, 22);
        setCursor(Qt::PointingHandCursor);
        // The button takes focus only from the keyboard, not from clicks.
        setFocusPolicy(Qt::TabFocus);
        setAccessibleName(AccessBanner::tr("Not now"));
        setToolTip(AccessBanner::tr("Not now"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (showsFocusRing(*this)) {
            painter.setPen(QPen(QColor(255, 255, 255, 150), 1.5));
            // Inset by 1 so the 1.5-pixel pen stays inside the 22-pixel frame.
            painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        }
        // The bold 11-point glyph is about 9 pixels across.
        Symbols::paint(painter, QRectF(6.5, 6.5, 9, 9), QStringLiteral("xmark"),
                       QColor(255, 255, 255, isDown() ? 200 : 153));
    }
};

} // namespace

AccessBanner::AccessBanner(AppState& model, const Theme& theme, QWidget* parent)
    : QWidget(parent), model_(model), theme_(theme) {
    // Only paintEvent's glass shows; the area outside the row stays transparent.
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    // paintEvent draws the glass at this row's geometry, and setMaximumBannerWidth limits this
    // row.
    row_ = new QWidget(this);
    row_->setAttribute(Qt::WA_TranslucentBackground);
    row_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    outer->addWidget(row_);

    auto* layout = new QHBoxLayout(row_);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(12);

    lock_ = new SymbolView(QStringLiteral("lock.shield.fill"), lockBrush(theme_), 22, row_);
    layout->addWidget(lock_, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = TextLook::label(Fonts::system(13, QFont::DemiBold), Qt::white, row_);
    explanation_ = TextLook::label(Fonts::system(12), TextLook::white(0.7), row_);
    explanation_->setWordWrap(true);
    explanation_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    texts->addWidget(title_);
    texts->addWidget(explanation_);
    layout->addLayout(texts, 1);
    layout->addSpacing(8);

    settings_ = new CapsuleButton(tr("Open Settings"), SecondaryButtonStyle{}, row_);
    layout->addWidget(settings_, 0, Qt::AlignVCenter);
    // An empty address, as on systems without such a page, does nothing.
    connect(settings_, &QAbstractButton::clicked, this, [] {
        const std::string address = platform::fullDiskAccessSettingsAddress();
        if (!address.empty()) QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
    });

    close_ = new CloseButton(row_);
    layout->addWidget(close_, 0, Qt::AlignVCenter);
    connect(close_, &QAbstractButton::clicked, this, [this] {
        model_.setAccessPromptDismissed(true);
        Q_EMIT dismissed();
    });

    connect(&model_, &AppState::hasFullDiskAccessChanged, this, &AccessBanner::refresh);
    connect(&model_, &AppState::accessPromptDismissedChanged, this, &AccessBanner::refresh);
    // Sets the texts and visibility before the banner is first shown.
    refresh();
}

void AccessBanner::setTheme(const Theme& theme) {
    theme_ = theme;
    // Only the lock's brush depends on the theme here.
    lock_->setBrush(lockBrush(theme_));
}

void AccessBanner::setHeldUpFolders(std::int64_t count) {
    // An unchanged count skips the refresh.
    if (count == heldUp_) return;
    heldUp_ = count;
    refresh();
}

void AccessBanner::setMaximumBannerWidth(int width) { row_->setMaximumWidth(width); }

// Held-up folders always show. With none, the request shows only without access and undismissed:
// (0, false, false) shows, while (0, true, false) and (0, false, true) stay hidden.
bool AccessBanner::shows(std::int64_t heldUp, bool hasAccess, bool dismissed) {
    return heldUp >= 1 || (!hasAccess && !dismissed);
}

QString AccessBanner::title(std::int64_t heldUp) {
    return heldUp >= 1 ? Format::heldUp(heldUp) : tr("Give Brightnook Full Disk Access");
}

QString AccessBanner::explanation(std::int64_t heldUp, bool hasAccess, Subject subject) {
    // With no held-up folders, the request wording is used whatever hasAccess says.
    if (heldUp < 1)
        return withSystemName(
            tr("Without it macOS hides what apps keep in their containers, so some leftovers would stay behind."));
    QString text = hasAccess
        ? tr("Their size is missing from the list. Scan again to try once more.")
        : tr("Their size is missing from the list. Full Disk Access usually solves this: give it, then scan again.");
    // Works only if the translated text contains the translated "the list"; otherwise the text
    // stays as it is.
    if (subject == Subject::map) text.replace(QLatin1String("the list"), tr("the map"));
    return text;
}

void AccessBanner::setSubject(Subject subject) {
    if (subject_ == subject) return;
    subject_ = subject;
    refresh();
}

bool AccessBanner::offersSettings(bool hasAccess) {
    return !hasAccess && !platform::fullDiskAccessSettingsAddress().empty();
}

void AccessBanner::refresh() {
    const bool access = model_.hasFullDiskAccess();
    title_->setText(title(heldUp_));
    explanation_->setText(explanation(heldUp_, access, subject_));
    settings_->setVisible(offersSettings(access));
    showing_ = shows(heldUp_, access, model_.accessPromptDismissed());
    // Without a parent, showing would open a window of its own; the layout
    // that takes the banner shows it then.
    if (parentWidget() || !showing_) setVisible(showing_);
}

void AccessBanner::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A banner refreshed while it had no parent gets its pending visibility once a parent takes
    // it.
    if (event->type() == QEvent::ParentChange && parentWidget()) setVisible(showing_);
}

void AccessBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The glass follows the row, inset by half a pixel on each side and rounded by cornerRadius.
    Surfaces::glass(painter,
                    Surfaces::continuousRect(QRectF(row_->geometry()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius));
}

} // namespace brightnook
