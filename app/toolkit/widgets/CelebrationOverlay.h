// The full-window overlay of a tool that has finished cleaning: over a light
// dimming, the drawn check (or a warning sign when nothing was freed), a
// burst of sparkles, the freed bytes counting up, the detail, the failures,
// and the buttons Undo, "Empty from the Trash…" and Done, with a progress
// bar under them while an Undo runs. It draws the
// tool's celebration and hands the buttons back as signals; the root view
// lays it over the window while the tool is `done`.
//
// Each overlay runs its entrance once: the column fades in and grows from
// 92 % (spring 0.6 s, damping 0.75) and the figure counts up from 0 (ease
// out over 1.9 s after 0.25 s). Later changes redraw it in place.
#pragma once

#include "app/toolkit/look/Animation.h"
#include "app/toolkit/look/Theme.h"
#include "app/toolkit/model/Celebration.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <QFont>
#include <QStringList>

#include <functional>
#include <vector>

class QLabel;

class QScrollArea;
class QVBoxLayout;

namespace brightnook {

class CapsuleButton;
class CountingBytes;
class DrawnCheck;
class FadingText;
class ProgressCapsule;
class SparkleBurst;
class SymbolView;

// The failures of a cleaning, one line each with a warning sign, wrapped
// where a line is longer than the width. Painted, and measured only as far
// as needed (a line that fits is one line), so ten thousand cost little.
class FailureLines final : public QWidget {
public:
    static constexpr int margin = 12, spacing = 5;
    explicit FailureLines(QWidget* parent = nullptr);
    void setLines(const QStringList& lines);
    const QStringList& lines() const { return lines_; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, heightForWidth(width())}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Where each line begins at `width`: a line not measured yet counts as one line.
    void measure(int width) const;
    // Measures one line at the measured width; answers whether it takes more than one line.
    bool measureLine(std::size_t index) const;
    int textWidth(int width) const;

    // Lines measured ahead of being shown: more than the panel shows at its tallest.
    static constexpr std::size_t measuredAhead = 64;
    QStringList lines_;
    QFont font_;
    mutable int measuredWidth_ = -1;
    mutable std::vector<int> heights_; // of each line at that width, 0 until measured
    mutable std::vector<int> tops_;    // one more than the lines: the last is the end
};

class CelebrationOverlay final : public QWidget {
    Q_OBJECT

public:
    static constexpr double countDelay = 0.25;   // seconds before the count-up starts
    static constexpr double countDuration = 1.9; // seconds it takes
    static constexpr int detailWidth = 520;
    static constexpr int failuresWidth = 560;
    static constexpr int failuresHeight = 110;
    static constexpr int restoreBarWidth = 320;

    CelebrationOverlay(const Celebration& celebration, const Theme& theme, QWidget* parent = nullptr);

    // A new state of the same result: redrawn in place, no new entrance.
    void setCelebration(const Celebration& celebration);
    const Celebration& celebration() const { return celebration_; }
    // Where the headline is read whenever the overlay repaints, so a new
    // wording that the tool stored without announcing it never shows stale.
    void setHeadlineSource(std::function<QString()> source);
    void setTheme(const Theme& theme);

    // The removed items were deleted for good: the caption says so, and Undo
    // and "Empty from the Trash…" go.
    void setPurged(bool purged);
    // The tool can put the items back (its last report holds records).
    void setCanUndo(bool canUndo);
    // An Undo runs: Undo and "Empty from the Trash…" are disabled, and a
    // progress bar under them shows how far it has come.
    void setRestoring(bool restoring);
    // How far the Undo has come, 0…1.
    void setRestoreProgress(double progress);
    // A delete for good runs (its password prompt may be open): Undo and
    // "Empty from the Trash…" are disabled as while restoring.
    void setPurging(bool purging);

    // The figure shown `elapsed` seconds after the overlay appeared: 0 for
    // the first 0.25 s, then easing out to `bytes` 1.9 s later.
    static double countedAt(double elapsed, std::int64_t bytes);

    QLabel* headlineLabel() const { return headline_; }
    FadingText* caption() const { return caption_; }
    QLabel* detailLabel() const { return detail_; }
    QScrollArea* failuresPanel() const { return failures_; }
    // The lines inside it, painted: however many there are, no widget per line.
    FailureLines& failureLines() const { return *failureLines_; }
    CountingBytes* figure() const { return figure_; }
    DrawnCheck* check() const { return check_; }
    SparkleBurst* sparkles() const { return sparkles_; }
    CapsuleButton* undoButton() const { return undo_; }
    CapsuleButton* emptyTrashButton() const { return emptyTrash_; }
    CapsuleButton* doneButton() const { return done_; }
    ProgressCapsule* restoreBar() const { return restoreBar_; }
    // The "Delete these items for good?" question while it is open.
    QMessageBox* purgeQuestion() const { return question_; }

Q_SIGNALS:
    void undoRequested();
    // "Delete for good" in the question.
    void purgeRequested();
    // Done, or Return.
    void doneRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();
    void refreshButtons();
    void askToPurge();
    void startEntrance();

    Celebration celebration_;
    Theme theme_;
    std::function<QString()> headlineSource_;
    bool purged_ = false;
    bool canUndo_ = false;
    bool restoring_ = false;
    bool purging_ = false;
    bool entered_ = false;

    SparkleBurst* sparkles_;
    QWidget* column_;
    DrawnCheck* check_;
    SymbolView* warning_;
    QLabel* headline_;
    CountingBytes* figure_;
    FadingText* caption_;
    QLabel* detail_;
    QScrollArea* failures_;
    FailureLines* failureLines_;
    CapsuleButton* undo_;
    CapsuleButton* emptyTrash_;
    CapsuleButton* done_;
    ProgressCapsule* restoreBar_;
    QPointer<QMessageBox> question_;
};

} // namespace brightnook
