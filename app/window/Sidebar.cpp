/*
 * Builds the window's left column and keeps it in step with the model and the updater. The
 * constructor lays out, top to bottom, the header with icon and name, one SidebarRow per entry of
 * allSections, a stretch, the update card, the disk card and the sound button. It then connects
 * the signals and calls the follow methods once, so the column matches the state that held before
 * any signal fired. A click on a row goes through choose to the model, and the model's
 * sectionChanged comes back through followSection to mark the rows. The sound button works the
 * same way through soundEnabledChanged.
 */
#include "app/window/Sidebar.h"

#include "app/toolkit/look/Fonts.h"
#include "app/toolkit/look/Symbols.h"
#include "app/toolkit/look/TextLook.h"
#include "app/toolkit/sound/SoundPlayer.h"
#include "app/toolkit/widgets/Controls.h"
#include "app/toolkit/widgets/DiskCard.h"
#include "app/toolkit/widgets/SidebarRow.h"
#include "app/update/Updater.h"
#include "app/window/AppModel.h"
#include "app/window/UpdateCard.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace brightnook {

// --- sound button ---------------------------------------------------------------

SoundButton::SoundButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
    // on_ already starts true; this call is what fills in the text and the accessible name.
    setOn(true);
}

void SoundButton::setOn(bool on) {
    on_ = on;
    setText(on ? tr("Sounds on") : tr("Sounds off"));
    // The accessible name follows the text, so assistive tools read the current state, not a fixed
    // label.
    setAccessibleName(text());
    update();
}

QString SoundButton::symbol() const {
    return on_ ? QStringLiteral("speaker.wave.2.fill") : QStringLiteral("speaker.slash.fill");
}

// 160 for the content plus the inset on both sides: 168 × 20.
QSize SoundButton::sizeHint() const { return {160 + 2 * focusInset, 20}; }

void SoundButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QColor colour(255, 255, 255, qRound(0.65 * 255));
    // The 13-point symbol is centred on this line: at a height of 20 it spans 3.5 to 16.5.
    const qreal mid = height() / 2.0;
    // The symbol and words sit inset, so the focus ring around them stays inside the button.
    Symbols::paint(painter, QRectF(focusInset, mid - 6.5, 13, 13), symbol(), colour);
    painter.setFont(Fonts::system(12, QFont::Medium));
    painter.setPen(colour);
    // 19 is the 13-point symbol plus a 6-point gap, so the text starts at 23; its width leaves the
    // same 4-point inset on the right.
    const qreal textLeft = focusInset + 19;
    painter.drawText(QRectF(textLeft, 0, width() - textLeft - focusInset, height()),
                     Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text());
    if (showsFocusRing(*this)) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(255, 255, 255, 90), 1));
        // Moving the rectangle in by half a pixel puts the 1-pixel pen on whole pixels inside the
        // button.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    }
}

// --- sidebar ----------------------------------------------------------------------

namespace {

// The application's own icon, stretched to 34 × 34.
class AppIcon final : public QWidget {
public:
    explicit AppIcon(QWidget* parent) : QWidget(parent) {
        setFixedSize(34, 34);
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QIcon icon = QApplication::windowIcon();
        // Asking at the device pixel ratio keeps the icon sharp on high-density screens; whatever
        // size comes back is stretched to rect().
        painter.drawPixmap(rect(), icon.pixmap(QSize(34, 34), devicePixelRatioF()));
    }
};

} // namespace

Sidebar::Sidebar(AppModel& model, Updater& updater, QWidget* parent)
    : QWidget(parent), model_(model), updater_(updater) {
    setFixedWidth(fixedWidth);
    setAttribute(Qt::WA_TranslucentBackground);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 0, 12, 14);
    column->setSpacing(6);

    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(6, 46, 6, 18);
    headerRow->setSpacing(9);
    headerRow->addWidget(new AppIcon(header));
    QLabel* name = TextLook::label(Fonts::rounded(17, QFont::Bold), Qt::white, header);
    name->setText(QStringLiteral("Brightnook")); // the product's name stays as it is
    headerRow->addWidget(name, 1);
    column->addWidget(header);

    for (std::size_t i = 0; i < allSections.size(); ++i) {
        const Section section = allSections[i];
        rows_[i] = new SidebarRow(section, this);
        // The section is captured by value, so each row reports its own section.
        connect(rows_[i], &QAbstractButton::clicked, this, [this, section] { choose(section); });
        column->addWidget(rows_[i]);
    }
    // The stretch pushes the cards and the sound button to the bottom of the column.
    column->addStretch(1);

    update_ = new UpdateCard(model_, updater_, this);
    column->addWidget(update_);
    disk_ = new DiskCard(model_, this);
    column->addWidget(disk_);

    sound_ = new SoundButton(this);
    auto* soundRow = new QHBoxLayout;
    // The symbol lands in the icon column, the button's inset to the left of it.
    soundRow->setContentsMargins(iconColumn - 12 - SoundButton::focusInset, 6, 6 - SoundButton::focusInset, 0);
    soundRow->addWidget(sound_);
    column->addLayout(soundRow);
    connect(sound_, &QAbstractButton::clicked, this, &Sidebar::toggleSounds);

    connect(&model_, &AppModel::sectionChanged, this, &Sidebar::followSection);
    // Reads the model again instead of taking a value from the signal.
    connect(&model_, &AppModel::soundEnabledChanged, this, [this] { sound_->setOn(model_.soundEnabled()); });
    connect(&updater_, &Updater::phaseChanged, this, &Sidebar::followUpdater);
    // Signals report only later changes, so the rows, the sound button and the update card are set
    // here once from the current state.
    followSection();
    sound_->setOn(model_.soundEnabled());
    followUpdater();
}

SidebarRow& Sidebar::row(Section section) const {
    for (SidebarRow* r : rows_)
        if (r->section() == section) return *r;
    // With no row for the section, the first row is returned instead of failing.
    return *rows_[0];
}

// isHidden reflects the card's own flag, so the answer holds even while the sidebar itself is not
// on screen.
bool Sidebar::showsUpdateCard() const { return !update_->isHidden(); }

void Sidebar::choose(Section section) {
    model_.setSection(section);
    // Played again when the section was already on screen.
    model_.sounds().play(SoundPlayer::Effect::select, 1.0f, 0.7f);
}

void Sidebar::toggleSounds() {
    model_.setSoundEnabled(!model_.soundEnabled());
    // Heard only when sounds were just switched on: the player ignores the rest.
    model_.sounds().play(SoundPlayer::Effect::select, 1.0f, 1.0f);
}

void Sidebar::followSection() {
    for (SidebarRow* r : rows_) r->setSelected(r->section() == model_.section());
}

void Sidebar::followUpdater() {
    const Updater::Phase& phase = updater_.phase();
    // A ready phase without a manifest counts as not ready and hides the card. When hidden, the
    // card keeps whatever manifest it had before.
    const bool ready = phase.kind == Updater::Phase::Kind::ready && phase.manifest.has_value();
    if (ready) update_->setManifest(*phase.manifest);
    update_->setVisible(ready);
}

void Sidebar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // 0.22 × 255 rounds to an alpha of 56.
    painter.fillRect(rect(), QColor(0, 0, 0, qRound(0.22 * 255)));
    // The hairline along the trailing edge.
    painter.fillRect(QRect(width() - 1, 0, 1, height()), TextLook::white(0.07));
}

} // namespace brightnook
