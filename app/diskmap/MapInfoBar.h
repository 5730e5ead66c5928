// The strip under the map: what the pointer is over, or what was picked,
// with its icon, name, size, file count and the folders that lead to it from
// the focus (each one picks its folder when clicked). For the picked item
// it also offers "Enter" and "Show in Finder"; with nothing to show, a hint.
#pragma once

#include "app/toolkit/look/Theme.h"
#include "core/foundation/DiskNode.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

class QAbstractButton;
class QHBoxLayout;
class QLabel;

namespace brightnook {

class CapsuleButton;
class DiskMapModel;
class SidewaysScroll;
class SymbolView;

class MapInfoBar final : public QWidget {
    Q_OBJECT

public:
    static constexpr int barHeight = 60;

    // What the bar shows, derived from the model alone.
    struct Content {
        std::shared_ptr<DiskNode> node; // the hovered node, else the selected one; none: the hint
        QString name;                   // its display name
        QString size;                   // Format::bytes of its size
        QString files;                  // Format::files of its count, for folders and packages only
        QString symbol;                 // a symbol in place of a file icon ("" for a file icon)
        // The folders from the focus down to the node's parent.
        std::vector<std::shared_ptr<DiskNode>> crumbs;
        QStringList crumbNames;
        bool showsEnter = false;  // picked, a folder or package, not the focus
        bool showsReveal = false; // picked, not unseen space
    };
    static Content content(const DiskMapModel& model);
    // The hint shown with nothing under the pointer and nothing picked.
    static QString hint();

    MapInfoBar(DiskMapModel& model, const Theme& theme, QWidget* parent = nullptr);

    void setTheme(const Theme& theme);
    // Reads the model again (it follows the model by itself).
    void refresh();

    // --- parts, for tests ---
    QLabel& hintLabel() const { return *hint_; }
    QLabel& nameLabel() const { return *name_; }
    QLabel& sizeLabel() const { return *size_; }
    CapsuleButton& enterButton() const { return *enter_; }
    CapsuleButton& revealButton() const { return *reveal_; }
    // The crumb buttons, from the focus down, and the row they scroll in.
    QList<QAbstractButton*> crumbButtons() const;
    SidewaysScroll& crumbScroll() const { return *crumbScroll_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DiskMapModel& model_;
    Theme theme_;
    Content shown_;
    SymbolView* hintSymbol_;
    QLabel* hint_;
    QLabel* icon_;
    SymbolView* kindSymbol_;
    QWidget* details_;
    QLabel* name_;
    QLabel* size_;
    QLabel* files_;
    SidewaysScroll* crumbScroll_;
    QWidget* crumbRow_;
    QHBoxLayout* crumbLayout_;
    CapsuleButton* enter_;
    CapsuleButton* reveal_;
};

} // namespace brightnook
