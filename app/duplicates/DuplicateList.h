// The list of duplicate groups: one line per visible group, painted by a
// delegate (no widget per line), so tens of thousands of groups lay out and
// scroll as quickly as a handful. A line shows the group's check, the
// keeper's preview, its name (with a "Project" tag when a copy lies in a
// project), how many copies of what size, the extra copies' bytes and how
// many copies are checked.
//
// A click on the check toggles the group, a click elsewhere focuses it.
// The list takes the keyboard: the arrows, Page Up and Down, Home and End
// move between lines as in every list (ListKeys) and the inspector follows, Space checks the current line, Return hands the
// keyboard to the inspector; the current line wears a ring while the
// keyboard moved there.
#pragma once

#include "app/toolkit/look/Theme.h"
#include "core/duplicates/DuplicateRecords.h"

#include <QListView>

#include <optional>
#include <vector>

namespace brightnook {

class DuplicatesModel;
class PreviewSource;
class Tag;

class DuplicateList final : public QListView {
    Q_OBJECT

public:
    static constexpr int rowHeight = 50; // 6 + 38 + 6
    static constexpr int rowSpacing = 2;
    static constexpr int padding = 6;
    static constexpr int checkSide = 22;
    static constexpr int thumbnailSide = 38;

    DuplicateList(DuplicatesModel& model, const Theme& theme, QWidget* parent = nullptr);
    ~DuplicateList() override;

    // Reads the visible groups from the model again.
    void refresh();
    const std::vector<DuplicateGroup>& groups() const { return groups_; }

    // Room below the last line, beyond the padding (the action bar's, while it shows).
    void setBottomRoom(int room);
    int bottomRoom() const { return room_; }

    // Scrolls as the view does, and further while the action bar's room is
    // there, so that the line stays clear of it.
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

    // The line the pointer is over, if any.
    std::optional<int> hoveredRow() const { return hovered_; }
    // Where the parts of a line lie, in viewport coordinates.
    QRect lineRect(int row) const;
    QRect checkRect(int row) const;

    // What a line shows, as the delegate draws it.
    static std::int64_t potential(const DuplicateGroup& group);
    static bool hasProject(const DuplicateGroup& group);
    static QString copiesText(const DuplicateGroup& group);
    static QString selectionText(int checkedCount);
    // The name as drawn on one line of `width` pixels in the name's font.
    static QString shownName(const DuplicateGroup& group, int width);

    // The accessibility value of a line's check.
    static QString checkValue(int checkedCount);

    // Asks for the previews of the lines in view; answers how many are still on their way.
    std::size_t pendingPreviews() const;

Q_SIGNALS:
    // Return on a line: the keyboard goes on to the inspector.
    void opened();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void updateGeometries() override;

private:
    class Rows;
    class Painter;
    friend class Painter;
    void setHovered(std::optional<int> row);
    void check(int row);
    void focusRow(int row);

    DuplicatesModel& model_;
    Theme theme_;
    std::vector<DuplicateGroup> groups_;
    std::optional<int> hovered_;
    int room_ = 0;
    Rows* rows_;
    PreviewSource* previews_;
    // The tag the delegate draws for projects.
    Tag* projectTag_;
};

} // namespace brightnook
