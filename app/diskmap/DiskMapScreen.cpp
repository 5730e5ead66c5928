/*
 * Shows the Disk Map's three stages, the welcome, the scanning page and the results, as pages of
 * one stacked layout, and switches between them in followStage whenever the model's stage changes.
 * The welcome holds the orb with its Map button and a row of chips rebuilt from the model's
 * targets. The scanning page shows the counts, the current folder and the orb's progress, all
 * taken from the model's scan figures. Leaving a page fades a snapshot of it out over the next
 * one.
 */
#include "app/diskmap/DiskMapScreen.h"

#include "app/diskmap/DigitLine.h"
#include "app/diskmap/MapLook.h"
#include "app/diskmap/MapResultsView.h"
#include "app/diskmap/TargetChip.h"
#include "app/toolkit/effects/Motion.h"
#include "app/toolkit/effects/Orb.h"
#include "app/toolkit/effects/OrbButton.h"
#include "app/toolkit/look/Fonts.h"
#include "app/toolkit/look/Symbols.h"
#include "app/toolkit/look/TextLook.h"
#include "app/toolkit/model/AppState.h"
#include "app/toolkit/model/Format.h"
#include "app/toolkit/sound/SoundPlayer.h"
#include "app/toolkit/widgets/Buttons.h"
#include "app/toolkit/widgets/FadingSnapshot.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QShowEvent>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace brightnook {

namespace {

// A page that paints no background of its own, so the window shows through.
QWidget* transparentPage(QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setAttribute(Qt::WA_TranslucentBackground);
    return page;
}

// The target's symbol in the busy orb, breathing in brightness while the
// walk runs (a slow wave between 55 % and 100 % of its opacity). Like every
// endless effect it stands still while its window is in the background.
class PulsingSymbol final : public QWidget {
public:
    // Each frame repaints and returns whether the gate still allows motion; the gate's own
    // callback starts or stops the timer when that changes.
    explicit PulsingSymbol(QWidget* parent)
        : QWidget(parent),
          frames_([this] {
              update();
              return gate_.allowed();
          }),
          gate_(*this, [this] {
              if (gate_.allowed())
                  frames_.start();
              else
                  frames_.stop();
          }) {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // About thirty frames a second.
        frames_.setInterval(33);
    }

    void setSymbol(const QString& symbol) {
        if (symbol == symbol_) return;
        symbol_ = symbol;
        update();
    }
    const QString& symbol() const { return symbol_; }
    QSize sizeHint() const override { return {96, 96}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // One breath every 1.6 s: the cosine swings wave between 0 and 1.
        const double wave = 0.5 + 0.5 * std::cos(animationNow() * 2 * M_PI / 1.6);
        // Opacity runs from 0.92 × 0.55, about 0.51, up to 0.92.
        painter.setOpacity(0.92 * (0.55 + 0.45 * wave));
        // A 50-point symbol centred in the widget, whatever its size.
        const qreal side = 50;
        Symbols::paint(painter, QRectF((width() - side) / 2, (height() - side) / 2, side, side), symbol_, Qt::white);
    }

private:
    QString symbol_ = QStringLiteral("internaldrive.fill");
    FrameTimer frames_;
    Motion::Gate gate_;
};

} // namespace

DiskMapScreen::DiskMapScreen(DiskMapModel& model, const Theme& theme, QWidget* parent)
    : QWidget(parent), model_(model), theme_(theme) {
    setAttribute(Qt::WA_TranslucentBackground);
    stages_ = new QStackedLayout(this);
    // Both pages are made before the chips are built: rebuildChips lays chips into chipRow_ from
    // the welcome, and refreshChips reaches scanningSymbol_ from the scanning page.
    welcome_ = makeWelcome();
    scanning_ = makeScanning();
    results_ = new MapResultsView(model_, theme_, this);
    stages_->addWidget(welcome_);
    stages_->addWidget(scanning_);
    stages_->addWidget(results_);

    connect(&model_, &DiskMapModel::stageChanged, this, &DiskMapScreen::followStage);
    connect(&model_, &DiskMapModel::targetsChanged, this, &DiskMapScreen::rebuildChips);
    connect(&model_, &DiskMapModel::targetChanged, this, &DiskMapScreen::refreshChips);
    // The count line, the folder line and the progress are all rebuilt from any one of the four
    // scan figures.
    connect(&model_, &DiskMapModel::scannedFilesChanged, this, &DiskMapScreen::refreshCounts);
    connect(&model_, &DiskMapModel::scannedBytesChanged, this, &DiskMapScreen::refreshCounts);
    connect(&model_, &DiskMapModel::scanningFolderChanged, this, &DiskMapScreen::refreshCounts);
    connect(&model_, &DiskMapModel::expectedBytesChanged, this, &DiskMapScreen::refreshCounts);
    // Filled once by hand, since the signals only report later changes.
    rebuildChips();
    refreshCounts();
    // The first call finds no stage shown yet, so it fades nothing and refreshes no targets.
    followStage();
}

void DiskMapScreen::setTheme(const Theme& theme) {
    theme_ = theme;
    welcomeOrb_->setTheme(theme_);
    mapButton_->setTheme(theme_);
    scanningOrb_->setTheme(theme_);
    for (TargetChip* chip : std::as_const(chips_)) chip->setTheme(theme_);
    results_->setTheme(theme_);
}

std::optional<double> DiskMapScreen::scanFraction(std::int64_t scannedBytes,
                                                  std::optional<std::int64_t> expectedBytes) {
    // Only a volume's walk has an expected size; otherwise there is no fraction to show.
    if (!expectedBytes) return std::nullopt;
    // Example: 30 of 120 bytes gives 0.25; an expected size of 0 divides by 1 rather than by zero,
    // and 130 of 120 is held at 0.99 below.
    const double fraction = double(scannedBytes) / double(std::max<std::int64_t>(*expectedBytes, 1));
    return std::min(fraction, 0.99); // the ring never closes while the walk runs
}

QString DiskMapScreen::countLine(std::int64_t files, std::int64_t bytes) {
    // Files and bytes joined by a middle dot, each in Format's wording.
    return tr("%1 · %2").arg(Format::files(files), Format::bytes(bytes));
}

QWidget* DiskMapScreen::currentView() const { return stages_->currentWidget(); }

QList<TargetChip*> DiskMapScreen::chips() const { return chips_; }

// --- welcome ----------------------------------------------------------------------

QWidget* DiskMapScreen::makeWelcome() {
    QWidget* page = transparentPage(this);
    auto* column = new QVBoxLayout(page);
    // Stretches above and below centre the content vertically, with 20 points kept clear at each
    // end.
    column->setContentsMargins(32, 0, 32, 0);
    column->setSpacing(0);
    column->addStretch(1);
    column->addSpacing(20);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(8);
    QLabel* title = TextLook::centredLabel(Fonts::rounded(38, QFont::Bold), Qt::white, page);
    title->setText(tr("Disk Map"));
    QLabel* subtitle = TextLook::centredLabel(Fonts::system(15), TextLook::white(0.78), page);
    subtitle->setText(MapLook::namingFileManager(
        QT_TRANSLATE_NOOP("DiskMap", "See where the space goes, and open any folder in the Finder with a click.")));
    subtitle->setWordWrap(true);
    // The subtitle is as wide as its one line plus 8 points, but at most lineWidth, where it
    // wraps.
    subtitle->setFixedWidth(std::min(lineWidth, subtitle->fontMetrics().horizontalAdvance(subtitle->text()) + 8));
    // A wrapped subtitle keeps the room of all its lines above the orb.
    subtitle->setFixedHeight(subtitle->heightForWidth(subtitle->width()));
    titles->addWidget(title, 0, Qt::AlignHCenter);
    titles->addWidget(subtitle, 0, Qt::AlignHCenter);
    column->addLayout(titles);

    welcomeOrb_ = new Orb(page);
    welcomeOrb_->setTheme(theme_);
    welcomeOrb_->setDiameter(orbDiameter);
    welcomeOrb_->setEnergy(0);
    welcomeOrb_->setProgress(std::nullopt);
    mapButton_ = new OrbButton(tr("Map it"));
    mapButton_->setTheme(theme_);
    welcomeOrb_->setCenter(mapButton_);
    // Map it starts a walk of the current target; the model ignores it while a walk runs.
    connect(mapButton_, &QAbstractButton::clicked, &model_, &DiskMapModel::start);
    column->addWidget(welcomeOrb_, 0, Qt::AlignHCenter);

    auto* chipBlock = new QWidget(page);
    // The scanning page's status block has the same minimum height, so the orb stands at the same
    // place on both pages.
    chipBlock->setMinimumHeight(lowerBlockHeight);
    auto* chipLines = new QVBoxLayout(chipBlock);
    chipLines->setContentsMargins(0, 0, 0, 0);
    chipRow_ = new QHBoxLayout;
    chipRow_->setSpacing(8);
    chipLines->addLayout(chipRow_);
    chipLines->addStretch(1);
    column->addWidget(chipBlock, 0, Qt::AlignHCenter);

    column->addSpacing(20);
    column->addStretch(1);
    return page;
}

void DiskMapScreen::rebuildChips() {
    for (TargetChip* chip : std::as_const(chips_)) {
        // Hidden at once so they leave the row now, but deleted later, since a chip's own click
        // can lead here through chooseFolder and targetsChanged.
        chip->hide();
        chip->deleteLater();
    }
    chips_.clear();
    while (QLayoutItem* item = chipRow_->takeAt(0)) delete item;
    QWidget* parent = chipRow_->parentWidget();
    for (const MapTarget& target : model_.targets()) {
        auto* chip = new TargetChip(target.symbol, target.name, theme_, parent);
        // Choosing a chip makes its target the next walk's; no walk starts.
        connect(chip, &QAbstractButton::clicked, this, [this, target] {
            model_.setTarget(target);
            model_.app().sounds().play(SoundPlayer::Effect::select, 1, 0.6f);
        });
        chips_.append(chip);
        chipRow_->addWidget(chip);
    }
    // The folder chip always comes last and stands for no target, so it is never marked current.
    auto* folder = new TargetChip(QStringLiteral("folder.badge.plus"), tr("Choose a folder…"), theme_, parent);
    connect(folder, &QAbstractButton::clicked, &model_, &DiskMapModel::chooseFolder);
    chips_.append(folder);
    chipRow_->addWidget(folder);
    refreshChips();
}

void DiskMapScreen::refreshChips() {
    const auto& targets = model_.targets();
    for (qsizetype i = 0; i < chips_.size(); ++i) {
        // Chips line up with targets by index; the extra folder chip lies beyond their count.
        const bool isTarget = std::size_t(i) < targets.size();
        chips_[i]->setCurrent(isTarget && model_.target() && *model_.target() == targets[std::size_t(i)]);
    }
    // scanningSymbol_ is made as a PulsingSymbol in makeScanning, which therefore has to run
    // first.
    auto* symbol = static_cast<PulsingSymbol*>(scanningSymbol_);
    symbol->setSymbol(model_.target() ? model_.target()->symbol : QStringLiteral("internaldrive.fill"));
}

// --- scanning ---------------------------------------------------------------------

QWidget* DiskMapScreen::makeScanning() {
    QWidget* page = transparentPage(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(32, 0, 32, 0);
    column->setSpacing(0);
    column->addStretch(1);
    column->addSpacing(20);

    scanningOrb_ = new Orb(page);
    scanningOrb_->setTheme(theme_);
    scanningOrb_->setDiameter(orbDiameter);
    scanningOrb_->setEnergy(1);
    // Made without a parent and handed to the orb as its centre.
    scanningSymbol_ = new PulsingSymbol(nullptr);
    scanningOrb_->setCenter(scanningSymbol_);
    column->addWidget(scanningOrb_, 0, Qt::AlignHCenter);

    auto* status = new QWidget(page);
    status->setMinimumHeight(lowerBlockHeight);
    auto* lines = new QVBoxLayout(status);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(6);
    count_ = new DigitLine(Fonts::rounded(19, QFont::DemiBold), Qt::white, status);
    folder_ = TextLook::centredLabel(Fonts::system(12), TextLook::white(0.6), status);
    // The folder line is fixed to lineWidth, the same width its text is shortened to below.
    folder_->setFixedWidth(lineWidth);
    stop_ = new CapsuleButton(tr("Stop"), SecondaryButtonStyle{}, status);
    connect(stop_, &QAbstractButton::clicked, &model_, &DiskMapModel::stop);
    lines->addWidget(count_, 0, Qt::AlignHCenter);
    lines->addWidget(folder_, 0, Qt::AlignHCenter);
    lines->addSpacing(8);
    lines->addWidget(stop_, 0, Qt::AlignHCenter);
    lines->addStretch(1);
    column->addWidget(status, 0, Qt::AlignHCenter);

    column->addSpacing(20);
    column->addStretch(1);
    return page;
}

void DiskMapScreen::refreshCounts() {
    count_->setText(countLine(model_.scannedFiles(), model_.scannedBytes()));
    // One line, shortened in the middle; a single space before the first folder.
    const std::string& folder = model_.scanningFolder();
    // A space rather than an empty text, so the line keeps its height before the first folder
    // arrives.
    const QString line = folder.empty() ? QStringLiteral(" ") : Format::path(folder);
    folder_->setText(folder_->fontMetrics().elidedText(line, Qt::ElideMiddle, lineWidth));
    // scanFraction gives no progress for a target with no expected size.
    scanningOrb_->setProgress(scanFraction(model_.scannedBytes(), model_.expectedBytes()));
}

// --- stages -----------------------------------------------------------------------

void DiskMapScreen::followStage() {
    const DiskMapModel::Stage stage = model_.stage();
    // shownStage_ is empty until the first call, which is how `first` is told apart.
    if (shownStage_ == stage) return;
    const bool first = !shownStage_;
    shownStage_ = stage;
    QWidget* view = stage == DiskMapModel::Stage::welcome ? welcome_
        : stage == DiskMapModel::Stage::scanning          ? scanning_
                                                          : static_cast<QWidget*>(results_);
    // The welcome lists what is mounted now each time it comes on screen.
    if (stage == DiskMapModel::Stage::welcome && !first) model_.refreshTargets();
    // The scanning page is filled with the current figures before it comes on screen.
    if (stage == DiskMapModel::Stage::scanning) refreshCounts();
    QWidget* leaving = stages_->currentWidget();
    // A page that is already current, or the very first one, appears without a fade; only the
    // results page shrinks as it goes.
    if (!first && leaving != view) fadeOut(leaving, leaving == results_);
    stages_->setCurrentWidget(view);
}

void DiskMapScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The section opened on its welcome: what is mounted may have changed.
    if (!event->spontaneous() && model_.stage() == DiskMapModel::Stage::welcome) model_.refreshTargets();
}

// The view being left fades out over the new one with a spring (response
// 0.5 s, no overshoot); the map also shrinks towards 98 % as it goes. A
// picture of it is faded, so nothing paints through an effect meanwhile.
void DiskMapScreen::fadeOut(QWidget* view, bool shrinks) {
    // No snapshot when there is no view, it has no size yet, or the screen itself is hidden; the
    // switch then happens without a fade.
    if (!view || view->size().isEmpty() || !isVisible()) return;
    // The results step back to 98 % as they go.
    auto* leaving = new FadingSnapshot(this, view->grab(), Spring{0.5, 1.0}, view->geometry().topLeft());
    if (shrinks) leaving->setShrinkTo(0.98);
}

} // namespace brightnook
