// The one place where the window talks about what the system keeps from the
// app. Two forms: the Full Disk Access request, while access is missing and
// the user has not closed the request; and the report of folders that the
// system held up during the last scan, so their sizes are missing.
//
// The banner shows and hides itself as the root model and its held-up count
// change; hidden, it takes no space in a layout. It spans the width it is
// given up to its maximum, centred.
#pragma once

#include "app/toolkit/look/Theme.h"

#include <QWidget>

#include <cstdint>

class QAbstractButton;
class QLabel;

namespace brightnook {

class AppState;
class CapsuleButton;
class SymbolView;

class AccessBanner final : public QWidget {
    Q_OBJECT

public:
    static constexpr int padding = 14;
    static constexpr qreal cornerRadius = 18;

    // The hero screen: 0 held-up folders and a maximum width of 620. The
    // results screens: their model's held-up count, no width limit, and on
    // `dismissed` they set their count to 0.
    AccessBanner(AppState& model, const Theme& theme, QWidget* parent = nullptr);

    void setTheme(const Theme& theme);
    void setHeldUpFolders(std::int64_t count);
    std::int64_t heldUpFolders() const { return heldUp_; }
    // The widest the banner grows; QWIDGETSIZE_MAX (the default) for no limit.
    void setMaximumBannerWidth(int width);

    // Whether the banner shows: held-up folders always, the request only
    // while access is missing and not dismissed.
    static bool shows(std::int64_t heldUp, bool hasAccess, bool dismissed);
    // The title and the explanation, with the running system's name where
    // the wording names it.
    static QString title(std::int64_t heldUp);
    // What the held-up sizes are missing from: the list of a tool, or the map.
    enum class Subject { list, map };
    static QString explanation(std::int64_t heldUp, bool hasAccess, Subject subject = Subject::list);
    void setSubject(Subject subject);
    // Whether "Open Settings" is offered: access is missing and the system
    // has a settings page for it (Linux has none).
    static bool offersSettings(bool hasAccess);

    // Whether the banner is showing (also before its window is on screen).
    bool isShowing() const { return showing_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* explanationLabel() const { return explanation_; }
    CapsuleButton* settingsButton() const { return settings_; }
    QAbstractButton* closeButton() const { return close_; }

Q_SIGNALS:
    // After the close button has set the model's dismissal.
    void dismissed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    AppState& model_;
    Theme theme_;
    std::int64_t heldUp_ = 0;
    Subject subject_ = Subject::list;
    bool showing_ = false;
    QWidget* row_;
    SymbolView* lock_;
    QLabel* title_;
    QLabel* explanation_;
    CapsuleButton* settings_;
    QAbstractButton* close_;
};

} // namespace brightnook
