/*
 * Builds the inspector row for one copy of a duplicate group, along with the small widgets it
 * uses: an animated check circle, a label that elides its middle, and a round reveal button. The
 * constructor lays out the check, name, folder, tags and reveal button once. setState then updates
 * only the check and the status tag when the model's checks change. A click on the check, the
 * Space key and the "Keep only this copy" menu entry only call the onCheck and onKeepOnly
 * callbacks set by the owner. The row's check changes only through a later setState call.
 */
#include "app/duplicates/CopyRow.h"

#include "app/toolkit/look/Fonts.h"
#include "app/toolkit/look/Surfaces.h"
#include "app/toolkit/look/Symbols.h"
#include "app/toolkit/look/TextLook.h"
#include "app/toolkit/model/Format.h"
#include "app/toolkit/model/ShowInFileManager.h"
#include "app/toolkit/widgets/Controls.h"
#include "core/foundation/SystemPaths.h"
#include "core/platform/SystemInfo.h"

#include <QContextMenuEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QRegularExpression>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace brightnook {
namespace {

using TextLook::white;

// Turns the path bytes into text the way QFile decodes file names.
QString decoded(const std::string& text) { return QFile::decodeName(QByteArray::fromStdString(text)); }

} // namespace

// The URI is already encoded, so fromEncoded takes it as it stands.
void openInDefaultApp(const std::string& path) { QDesktopServices::openUrl(QUrl::fromEncoded(fileUri(path))); }

// --- check button -------------------------------------------------------------------

CircleCheck::CircleCheck(bool isOn, const Theme& theme, qreal size, QWidget* parent)
    : QAbstractButton(parent), on_(isOn), theme_(theme), size_(size), amount_(isOn ? 1 : 0), frames_([this] {
          // Each frame repaints and reports whether amount_ is still moving.
          update();
          return amount_.isAnimating(animationNow());
      }) {
    setCursor(Qt::PointingHandCursor);
    // The check takes no focus: the keyboard stays on the row, whose Space handling stands in for
    // a press.
    setFocusPolicy(Qt::NoFocus);
    // The size is fixed from sizeHint, for example 20 × 20 for a size of 20.
    setFixedSize(sizeHint());
}

void CircleCheck::setOn(bool on) {
    // Setting the same value does not restart the animation.
    if (on == on_) return;
    on_ = on;
    // The spring of CheckCircle.
    amount_.animate(on ? 1 : 0, Spring{0.25, 0.6}, animationNow());
    frames_.start();
    update();
}

bool CircleCheck::isOn() const { return on_; }
// ceil gives a fractional size such as 19.5 a whole 20 pixels.
QSize CircleCheck::sizeHint() const { return {int(std::ceil(size_)), int(std::ceil(size_))}; }

void CircleCheck::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? 1.0 : 0.3);
    CheckCircle::paint(painter, QRectF(0, 0, size_, size_), amount_.value(animationNow()), theme_);
}

// --- middle-elided label ----------------------------------------------------------------

MiddleElidedLabel::MiddleElidedLabel(const QFont& font, const QColor& colour, int lines, QWidget* parent)
    : NameLabel(font, colour, lines, parent, Qt::ElideMiddle) {
    // An Ignored width keeps long names from widening the layout. A label of more than one line
    // takes a Preferred height so it can grow into its extra lines; a one-line label keeps a fixed
    // height.
    setSizePolicy(QSizePolicy::Ignored, lines > 1 ? QSizePolicy::Preferred : QSizePolicy::Fixed);
}

void MiddleElidedLabel::setName(const QString& name) {
    NameLabel::setName(name);
    // The tooltip is set from text() after NameLabel has taken the name.
    setToolTip(text());
}

// --- reveal button ------------------------------------------------------------------

class CopyRow::RevealButton final : public QAbstractButton {
public:
    // The button is a child of the row and holds it by reference to read its hover state.
    explicit RevealButton(CopyRow& row) : QAbstractButton(&row), row_(row) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setFixedSize(24, 24);
        setToolTip(revealText());
        setAccessibleName(revealText());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The fill grows brighter while the pointer is over the row. This is why the row's enter
        // and leave handlers repaint this button too.
        painter.setBrush(white(row_.isHovered() ? 0.14 : 0.07));
        painter.drawEllipse(QRectF(rect()));
        // An 11-pixel symbol centred in the 24-pixel button: (24 - 11) / 2 = 6.5.
        Symbols::paint(painter, QRectF(6.5, 6.5, 11, 11), QStringLiteral("magnifyingglass"), QColor(Qt::white));
    }
    bool hitButton(const QPoint& pos) const override {
        const QPointF offset = QPointF(pos) - QRectF(rect()).center();
        // Only points within 12 pixels of the centre count, so the square's corners are not part
        // of the button.
        return std::hypot(offset.x(), offset.y()) <= 12;
    }

private:
    CopyRow& row_;
};

// --- the row --------------------------------------------------------------------------

CopyRow::CopyRow(const DuplicateFile& file, bool isChecked, bool canCheck, bool isSuggestedKeeper, const Theme& theme,
                 const std::string& home, QWidget* parent)
    : QWidget(parent), file_(file), theme_(theme) {
    setAttribute(Qt::WA_Hover);
    // StrongFocus lets the row take focus from Tab and from clicks. The row then draws its own
    // focus ring and handles Space.
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(decoded(lastComponent(file.url)));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(10);
    layout->setAlignment(Qt::AlignTop);

    check_ = new CircleCheck(isChecked, theme, 20, this);
    // The check carries the row's accessible name, which is the file name.
    check_->setAccessibleName(accessibleName());
    // The click only asks the owner to toggle the copy; the owner answers with setState.
    connect(check_, &QAbstractButton::clicked, this, [this] {
        if (onCheck) onCheck();
    });
    auto* checkColumn = new QVBoxLayout;
    checkColumn->setContentsMargins(0, 1, 0, 0);
    checkColumn->addWidget(check_);
    // The stretch keeps the check at the top when the text column is taller.
    checkColumn->addStretch(1);
    layout->addLayout(checkColumn);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    name_ = new MiddleElidedLabel(Fonts::system(13, QFont::DemiBold), Qt::white, 1, this);
    name_->setName(decoded(lastComponent(file.url)));
    texts->addWidget(name_);
    folder_ = new MiddleElidedLabel(Fonts::system(11), white(0.55), 2, this);
    folder_->setName(Format::path(deletingLastComponent(file.url), home));
    texts->addWidget(folder_);

    auto* tags = new QHBoxLayout;
    tags->setSpacing(4);
    // The status tag starts empty; setState gives it its text, colour and visibility.
    status_ = new Tag(QString(), Qt::white, this);
    tags->addWidget(status_);
    // Without a project, project_ stays null and projectTag returns nothing.
    if (file.project) {
        project_ = new Tag(tr("%1").arg(QString::fromStdString(*file.project)), QColor(255, 149, 0), this);
        tags->addWidget(project_);
    }
    // Without a creation time, no date label is made and dateLabel returns null.
    if (file.created) {
        date_ = TextLook::label(Fonts::system(10), white(0.45), this);
        date_->setText(dateText(*file.created));
        tags->addWidget(date_);
    }
    tags->addStretch(1);
    texts->addLayout(tags);
    layout->addLayout(texts, 1);

    reveal_ = new RevealButton(*this);
    connect(reveal_, &QAbstractButton::clicked, this, [this] { showInFileManager(file_.url); });
    layout->addWidget(reveal_, 0, Qt::AlignTop);
    // setState runs last because it needs check_ and status_ to exist.
    setState(isChecked, canCheck, isSuggestedKeeper);
}

void CopyRow::setState(bool isChecked, bool canCheck, bool isSuggestedKeeper) {
    isChecked_ = isChecked;
    canCheck_ = canCheck;
    check_->setOn(isChecked);
    check_->setEnabled(canCheck);
    check_->update();
    // A disabled widget shows no tooltip: the row shows it over the check.
    setToolTip(canCheck ? QString() : tr("One copy always stays"));
    check_->setAccessibleDescription(isChecked ? tr("Selected") : tr("Not selected"));
    const QString status = statusText(isChecked, isSuggestedKeeper);
    status_->setText(status);
    status_->setColour(isChecked ? theme_.highlight : QColor(0, 199, 190));
    // With no status, as for an unchecked copy that is not the suggested keeper, the tag is
    // hidden.
    status_->setVisible(!status.isEmpty());
}

// An empty status counts as no tag, even though the widget still exists.
Tag* CopyRow::statusTag() const { return status_->text().isEmpty() ? nullptr : status_; }

QAbstractButton& CopyRow::checkButton() const { return *check_; }
QAbstractButton& CopyRow::revealButton() const { return *reveal_; }

QString CopyRow::statusText(bool isChecked, bool isSuggestedKeeper) {
    // A check wins: a suggested keeper that is checked reads "To the Trash".
    if (isChecked) return tr("To the Trash");
    if (isSuggestedKeeper) return tr("Kept");
    return {};
}

QString CopyRow::dateText(std::int64_t created) {
    const QDate date = QDateTime::fromSecsSinceEpoch(created).date();
    // The locale's long date with an abbreviated month and no weekday.
    QString format = QLocale().dateFormat(QLocale::LongFormat);
    // This removes the weekday and any comma, period and spaces after it. For example, "dddd, MMMM
    // d, yyyy" becomes "MMMM d, yyyy", and the next line makes it "MMM d, yyyy".
    format.replace(QRegularExpression(QStringLiteral("d{3,4}[,.]?\\s*")), QString());
    format.replace(QRegularExpression(QStringLiteral("M{4}")), QStringLiteral("MMM"));
    // trimmed drops any spaces left at either end once the weekday is gone.
    return QLocale().toString(date, format.trimmed());
}

QString CopyRow::revealText() {
    // Only the word "Finder" is swapped for the system's file-manager name; a translation without
    // that word stays as it is.
    return tr("Show in Finder").replace(QLatin1String("Finder"), QString::fromStdString(platform::fileManagerName()));
}

QMenu* CopyRow::makeMenu() {
    // Each call builds a new menu parented to the row. It lives until the row goes unless someone
    // deletes it.
    auto* menu = new QMenu(this);
    menu->addAction(revealText(), this, [this] { showInFileManager(file_.url); });
    menu->addAction(tr("Open"), this, [this] { openInDefaultApp(file_.url); });
    menu->addSeparator();
    menu->addAction(tr("Keep only this copy"), this, [this] {
        if (onKeepOnly) onKeepOnly();
    });
    return menu;
}

void CopyRow::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = makeMenu();
    // The menu is deleted once it closes, since every right-click builds another.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

void CopyRow::paintEvent(QPaintEvent*) {
    const bool ring = showsFocusRing(*this);
    // The row paints nothing unless it is hovered or shows the focus ring, so the panel behind it
    // shows through.
    if (!hovered_ && !ring) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (hovered_) painter.fillPath(Surfaces::continuousRect(QRectF(rect()), 12), white(0.06));
    if (ring) {
        painter.setPen(QPen(white(0.47), 1.5));
        // The ring is inset by 1 with a radius of 11, so it follows the inside edge of the hover
        // fill's radius of 12.
        painter.drawPath(Surfaces::continuousRect(QRectF(rect()).adjusted(1, 1, -1, -1), 11));
    }
}

void CopyRow::enterEvent(QEnterEvent*) {
    hovered_ = true;
    update();
    // The reveal button's fill depends on the row's hover state, so it is repainted as well.
    reveal_->update();
}

void CopyRow::leaveEvent(QEvent*) {
    hovered_ = false;
    update();
    reveal_->update();
}

void CopyRow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space) {
        event->accept();
        // Space is always taken, but it toggles only while the check is enabled, the same as a
        // click on it.
        if (check_->isEnabled() && onCheck) onCheck();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CopyRow::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // The focus ring appears or goes, so the row is repainted.
    update();
}

void CopyRow::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

} // namespace brightnook
