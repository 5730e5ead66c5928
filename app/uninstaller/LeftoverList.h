// The leftovers of the focused app in one collapsible group per category:
// a header with a three-state check, the category, the number of items and
// their size; and one row per leftover with its check, file name, folder,
// a note when it may belong to other apps, and its size. While the pointer
// is over a row, a button reveals the item in the file manager.
//
// A list view over a flat list of headers and rows, drawn by a delegate, so
// an app with thousands of leftovers lays out and paints only what shows.
#pragma once

#include "app/toolkit/look/Animation.h"
#include "app/toolkit/look/Theme.h"
#include "core/inventory/Catalog.h"

#include <QListView>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brightnook {

class CheckCircle;
class UninstallerModel;

class LeftoverList final : public QListView {
    Q_OBJECT

public:
    struct Group {
        LeftoverCategory category;
        std::vector<Leftover> items; // largest first; equal sizes in the report's order
    };
    // One line of the list: a group's header, or one of its items.
    struct Entry {
        std::size_t group = 0;
        std::optional<std::size_t> item; // absent: the header
    };
    enum class GroupCheck { all, some, none };

    static constexpr int headerHeight = 34;
    static constexpr int checkX = 6; // header check circle
    static constexpr int headerCheck = 19;
    static constexpr int rowLeading = 34; // row check circle
    static constexpr int rowCheck = 16;
    static constexpr int rowTrailing = 8;

    LeftoverList(UninstallerModel& model, const Theme& theme, QWidget* parent = nullptr);
    ~LeftoverList() override;

    // Shows `report`. The same app keeps its groups' open state; groups that
    // appear open themselves when an item is not chosen by default.
    void setReport(const AppReport& report);
    const AppReport& report() const { return report_; }

    // The report's leftovers by category in declaration order, largest first.
    static std::vector<Group> groupsOf(const AppReport& report);
    const std::vector<Group>& groups() const { return groups_; }
    const std::vector<Entry>& entries() const { return entries_; }

    // Opening turns the chevron and fades the rows in with a spring
    // (response 0.22 s, no overshoot); closing fades them out, and they
    // leave the list when the fade is done.
    bool isOpen(LeftoverCategory category) const;
    void setOpen(LeftoverCategory category, bool open, bool animated = true);
    // How far the group is open right now, 0 to 1 (the chevron's turn, the rows' opacity).
    double openness(LeftoverCategory category) const;
    bool isMoving() const;
    GroupCheck groupCheck(std::size_t group) const;
    // Chooses every item of the group unless all are chosen, then unchooses them all.
    void pressGroupCheck(std::size_t group);
    void pressItemCheck(std::size_t group, std::size_t item);

    // Where an item lies as the row shows it: its folder with a trailing
    // "/", a leading home folder written "~/".
    static QString folderText(const std::string& path, const std::string& home);
    // "Also used by …", "Worth checking: it may be shared", or nothing.
    static QString note(const Leftover& item);

    // Where the parts of a line lie, in viewport coordinates.
    QRect checkRect(int row) const;
    QRect revealRect(int row) const;

    // Whether a group of these items opens itself when it first shows.
    static bool opensItself(const Group& group);
    // The help tag of the reveal button: "Show in Finder" in this system's words.
    static QString revealHelp();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    // Space checks the current line; Return opens or closes a group; the
    // arrows move between the lines.
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    class Rows;
    class Painter;
    friend class Painter;
    void rebuild();
    bool frame();
    void setHovered(std::optional<int> row);

    UninstallerModel& model_;
    Theme theme_;
    AppReport report_;
    std::vector<Group> groups_;
    std::vector<Entry> entries_;
    std::map<LeftoverCategory, bool> open_;
    std::map<LeftoverCategory, AnimatedValue> openness_;
    FrameTimer frames_;
    std::optional<int> hovered_;
    Rows* rows_;
    // Settled check circles that the delegate draws from: off and on, at both sizes.
    CheckCircle* circles_[2][2] = {};
};

} // namespace brightnook
