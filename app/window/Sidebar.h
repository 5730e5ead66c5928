// The left column of the window: the app's icon and name, one row per
// section, and at the bottom the update card (when an update is ready), the
// disk card and the sound switch.
#pragma once

#include "app/toolkit/model/Section.h"

#include <QAbstractButton>
#include <QWidget>

#include <array>

namespace brightnook {

class AppModel;
class DiskCard;
class SidebarRow;
class UpdateCard;
class Updater;

// The plain "Sounds on" / "Sounds off" button at the bottom of the sidebar.
class SoundButton final : public QAbstractButton {
    Q_OBJECT

public:
    // Room between the edge and the symbol, where the focus ring is drawn.
    static constexpr int focusInset = 4;

    explicit SoundButton(QWidget* parent = nullptr);
    void setOn(bool on);
    bool isOn() const { return on_; }
    QString symbol() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    bool on_ = true;
};

class Sidebar final : public QWidget {
    Q_OBJECT

public:
    static constexpr int fixedWidth = 214;
    // Where the icons of the header, the rows and the sound button start.
    static constexpr int iconColumn = 18;

    Sidebar(AppModel& model, Updater& updater, QWidget* parent = nullptr);

    SidebarRow& row(Section section) const;
    SoundButton& soundButton() const { return *sound_; }
    DiskCard& diskCard() const { return *disk_; }
    bool showsUpdateCard() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void choose(Section section);
    void toggleSounds();
    void followSection();
    void followUpdater();

    AppModel& model_;
    Updater& updater_;
    std::array<SidebarRow*, 4> rows_{};
    UpdateCard* update_;
    DiskCard* disk_;
    SoundButton* sound_;
};

} // namespace brightnook
