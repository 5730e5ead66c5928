// The right-hand column for the focused duplicate group: a summary of the
// file (preview, name, kind, size, "Open"), every copy as a CopyRow, keeper
// first, and a note on which copies are chosen for the user.
#pragma once

#include "app/toolkit/look/Theme.h"
#include "core/duplicates/DuplicateRecords.h"

#include <QWidget>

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

    // Builds the copy rows again from the model's checks.
    void refreshCopies();
    const std::vector<CopyRow*>& copyRows() const { return rows_; }
    // Hands the keyboard to the first copy.
    void focusCopies();

    FileThumbnail& thumbnail() const { return *thumbnail_; }
    MiddleElidedLabel& nameLabel() const { return *name_; }
    Tag& kindTag() const { return *kind_; }
    QLabel& sizeLabel() const { return *size_; }
    QAbstractButton& openButton() const { return *open_; }
    QLabel& note() const { return *note_; }
    QScrollArea& copies() const { return *scroll_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshSummary();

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
    QVBoxLayout* listLayout_;
    std::vector<CopyRow*> rows_;
    QLabel* note_;
};

} // namespace brightnook
