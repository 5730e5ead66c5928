// One copy of a duplicate group in the inspector: its check, its file name
// and folder, tags that say whether it goes to the Trash, stays or belongs
// to a project, its creation date, a button that shows it in the file
// manager, and a context menu. The inspector passes everything it shows and
// the two actions it calls.
#pragma once

#include "app/toolkit/look/Animation.h"
#include "app/toolkit/look/TextLook.h"
#include "app/toolkit/look/Theme.h"
#include "core/duplicates/DuplicateRecords.h"

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

#include <functional>
#include <memory>

class QMenu;

namespace brightnook {

class CheckCircle;
class Tag;

// A plain button whose whole face is a check circle of `size` pixels,
// drawn at 30 % while the button is disabled. It animates as CheckCircle does.
class CircleCheck final : public QAbstractButton {
    Q_OBJECT

public:
    CircleCheck(bool isOn, const Theme& theme, qreal size, QWidget* parent = nullptr);
    void setOn(bool on);
    bool isOn() const;
    QSize sizeHint() const override;

protected:
    // The circle, faded while the check cannot be pressed.
    void paintEvent(QPaintEvent*) override;

private:
    bool on_;
    Theme theme_;
    qreal size_;
    AnimatedValue amount_;
    FrameTimer frames_;
};

// Plain text on at most `lines` lines; what does not fit loses its middle
// to an ellipsis, so the start and the end of a name or path both show.
// Control characters show as spaces. Asks for its whole width, takes any.
class MiddleElidedLabel final : public NameLabel {
public:
    MiddleElidedLabel(const QFont& font, const QColor& colour, int lines, QWidget* parent = nullptr);

    // The name, and the whole of it in the tooltip.
    void setName(const QString& name);
};

class CopyRow final : public QWidget {
    Q_OBJECT

public:
    // `home` is the home folder that the folder line shows as "~".
    CopyRow(const DuplicateFile& file, bool isChecked, bool canCheck, bool isSuggestedKeeper, const Theme& theme,
            const std::string& home, QWidget* parent = nullptr);

    // The check and the tags after the model's checks changed.
    void setState(bool isChecked, bool canCheck, bool isSuggestedKeeper);

    const DuplicateFile& file() const { return file_; }
    bool isChecked() const { return isChecked_; }
    bool canCheck() const { return canCheck_; }
    bool isHovered() const { return hovered_; }

    std::function<void()> onCheck;
    std::function<void()> onKeepOnly;

    // "To the Trash", "Kept" or nothing.
    static QString statusText(bool isChecked, bool isSuggestedKeeper);
    // The creation date: day and year in digits, the month abbreviated, in the user's locale.
    static QString dateText(std::int64_t created);
    // "Show in Finder" in this system's words.
    static QString revealText();

    QAbstractButton& checkButton() const;
    MiddleElidedLabel& nameLabel() const { return *name_; }
    MiddleElidedLabel& folderLabel() const { return *folder_; }
    // The status tag, or nothing while the copy has no status.
    Tag* statusTag() const;
    Tag* projectTag() const { return project_; }
    QLabel* dateLabel() const { return date_; }
    QAbstractButton& revealButton() const;
    // The context menu, built afresh.
    QMenu* makeMenu();

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    class RevealButton;
    DuplicateFile file_;
    Theme theme_;
    bool isChecked_ = false;
    bool canCheck_ = true;
    bool hovered_ = false;
    CircleCheck* check_;
    MiddleElidedLabel* name_;
    MiddleElidedLabel* folder_;
    Tag* status_ = nullptr;
    Tag* project_ = nullptr;
    QLabel* date_ = nullptr;
    RevealButton* reveal_;
};

// Opens the file in its default application; the result is not looked at.
void openInDefaultApp(const std::string& path);

} // namespace brightnook
