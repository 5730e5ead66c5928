// The right-hand column for the focused duplicate group: a summary of the
// file (preview, name, kind, size, "Open"), every copy as a CopyRow, keeper
// first, and a note on which copies are chosen for the user.
#pragma once

#include "app/toolkit/look/Theme.h"
#include "core/duplicates/DuplicateRecords.h"

#include <QFont>
#include <QWidget>

#include <map>
#include <vector>

class QAbstractButton;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace brightnook {

class CopyRow;
class DuplicatesModel;
class FileThumbnail;
class MiddleElidedLabel;
class Tag;

class DuplicateInspector final : public QWidget {
    Q_OBJECT

public:
    DuplicateInspector(DuplicatesModel& model, const DuplicateGroup& group, const Theme& theme,
                       QWidget* parent = nullptr);

    // The same group as it stands now (after a cleaning took some of its copies).
    void setGroup(const DuplicateGroup& group);
    const DuplicateGroup& group() const { return group_; }

    // The copy rows follow the model's checks.
    void refreshCopies();
    // The rows built now, in the group's order: those in view and a few on
    // either side (and the one with the keyboard). A group of thousands of
    // copies builds a row only as it comes into view.
    std::vector<CopyRow*> copyRows() const;
    // Hands the keyboard to the first copy.
    void focusCopies();
    // Hands the keyboard to copy `index` of the group, scrolled into view.
    void focusCopy(std::size_t index);

    FileThumbnail& thumbnail() const { return *thumbnail_; }
    MiddleElidedLabel& nameLabel() const { return *name_; }
    Tag& kindTag() const { return *kind_; }
    QLabel& sizeLabel() const { return *size_; }
    QAbstractButton& openButton() const { return *open_; }
    QLabel& note() const { return *note_; }
    QScrollArea& copies() const { return *scroll_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshSummary();
    CopyRow* makeRow(const DuplicateFile& file);
    void setRowState(CopyRow& row) const;
    // Builds the rows in view, drops those far from it, and places them and the note.
    void placeCopies();
    // The height of copy `index` at the present width; without `measure`, a
    // folder not measured yet counts as one line.
    int copyHeight(std::size_t index, bool measure = true);

    DuplicatesModel& model_;
    DuplicateGroup group_;
    Theme theme_;
    FileThumbnail* thumbnail_ = nullptr;
    QVBoxLayout* summaryLayout_;
    MiddleElidedLabel* name_;
    Tag* kind_;
    QLabel* size_;
    QAbstractButton* open_;
    QScrollArea* scroll_;
    QWidget* list_;
    std::map<std::size_t, CopyRow*> rows_; // by the copy's place in the group
    std::vector<int> tops_;                // where each copy's row lies, as last placed
    QLabel* note_;
    // What the heights are measured at: the rows' width, the folder line's
    // width in them, the lines each folder takes there (0 until measured)
    // and the height of each kind of row (by folder lines, tag and date;
    // 0 until measured).
    int measuredWidth_ = -1;
    int folderWidth_ = 0;
    QFont folderFont_;
    std::vector<int> folderLines_;
    int kindHeights_[2][2][2] = {};
    bool placing_ = false;
};

} // namespace brightnook
