// The screen of the Disk Map section: one of three stage views, chosen by
// the model's stage. The welcome offers the targets (home folder, each
// mounted volume, "Choose a folder…") under the orb with "Map it"; the
// scanning view shows the busy orb with the target's symbol, the running
// counts, the folder being read and "Stop"; the results view holds the map.
// A change of stage fades the old view out over the new one. The screen keeps no state of its
// own: it reads the model and every control calls it.
#pragma once

#include "app/diskmap/DiskMapModel.h"
#include "app/toolkit/look/Animation.h"
#include "app/toolkit/look/Theme.h"

#include <QWidget>

#include <optional>

class QHBoxLayout;
class QLabel;
class QStackedLayout;

namespace brightnook {

class CapsuleButton;
class DigitLine;
class MapResultsView;
class Orb;
class OrbButton;
class TargetChip;

class DiskMapScreen final : public QWidget {
    Q_OBJECT

public:
    static constexpr double orbDiameter = 330;
    static constexpr int lowerBlockHeight = 74;
    static constexpr int lineWidth = 520;

    DiskMapScreen(DiskMapModel& model, const Theme& theme, QWidget* parent = nullptr);

    void setTheme(const Theme& theme);
    DiskMapModel& model() const { return model_; }

    // The orb's progress while scanning: the bytes counted over the volume's
    // used space (at least 1), never above 0.99; none for a folder.
    static std::optional<double> scanFraction(std::int64_t scannedBytes, std::optional<std::int64_t> expectedBytes);
    // "%1 · %2": the files and the bytes counted so far.
    static QString countLine(std::int64_t files, std::int64_t bytes);

    // --- parts, for tests ---
    // The view on screen for the model's stage.
    QWidget* currentView() const;
    QWidget& welcomeView() const { return *welcome_; }
    QWidget& scanningView() const { return *scanning_; }
    MapResultsView& resultsView() const { return *results_; }
    OrbButton& mapButton() const { return *mapButton_; }
    // The target chips in order, then the folder chip.
    QList<TargetChip*> chips() const;
    Orb& scanningOrb() const { return *scanningOrb_; }
    DigitLine& countLine() const { return *count_; }
    CapsuleButton& stopButton() const { return *stop_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeWelcome();
    QWidget* makeScanning();
    void followStage();
    void rebuildChips();
    void refreshChips();
    void refreshCounts();
    void fadeOut(QWidget* view, bool shrinks);

    DiskMapModel& model_;
    Theme theme_;
    QStackedLayout* stages_;
    QWidget* welcome_;
    QWidget* scanning_;
    MapResultsView* results_;
    Orb* welcomeOrb_;
    OrbButton* mapButton_;
    QHBoxLayout* chipRow_;
    QList<TargetChip*> chips_;
    Orb* scanningOrb_;
    QWidget* scanningSymbol_;
    DigitLine* count_;
    QLabel* folder_;
    CapsuleButton* stop_;
    std::optional<DiskMapModel::Stage> shownStage_;
};

} // namespace brightnook
