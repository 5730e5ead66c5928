/*
 * Keeps the Uninstaller's capsule bar in step with the model. Three model signals run refresh,
 * which rebuilds the icon fan and both text lines from the checked reports. The button only puts
 * the model into confirming. Fan is a PictureFan whose pictures are the stored icons, clipped to
 * circles.
 */
#include "app/uninstaller/ActionBar.h"

#include "app/toolkit/look/Icons.h"
#include "app/toolkit/model/Format.h"
#include "app/toolkit/widgets/Buttons.h"
#include "app/uninstaller/UninstallerModel.h"

#include <QIcon>

namespace brightnook {

// The round icons of the first checked apps.
class ActionBar::Fan final : public PictureFan {
public:
    using PictureFan::PictureFan;

    void setIcons(std::vector<QIcon> icons) {
        icons_ = std::move(icons);
        // The count always matches the number of stored icons, which paintPicture indexes into.
        setCount(static_cast<int>(icons_.size()));
    }

protected:
    QPainterPath outline(const QRectF& rect) const override {
        QPainterPath path;
        path.addEllipse(rect);
        return path;
    }

    void paintPicture(QPainter& painter, int index, const QRectF& place) override {
        icons_[static_cast<std::size_t>(index)].paint(&painter, place.toRect());
    }

private:
    std::vector<QIcon> icons_;
};

ActionBar::ActionBar(UninstallerModel& model, const Theme& theme, QWidget* parent)
    : CapsuleBar(tr("Uninstall"), theme, 14, parent), model_(model), fan_(new Fan(this)) {
    setPicture(fan_);
    // The click changes only the model; the confirmation follows from the model's state.
    connect(&button(), &QAbstractButton::clicked, this, [this] { model_.setIsConfirming(true); });
    connect(&model_, &UninstallerModel::checkedAppsChanged, this, &ActionBar::refresh);
    connect(&model_, &UninstallerModel::leftoverChoicesChanged, this, &ActionBar::refresh);
    connect(&model_, &UninstallerModel::reportsChanged, this, &ActionBar::refresh);
    // Run once so the bar shows its figures before any signal arrives.
    refresh();
}

void ActionBar::refresh() {
    const std::vector<AppReport> checked = model_.checkedReports();
    std::vector<QIcon> icons;
    // Takes at most PictureFan::limit icons, from the first checked reports in their order.
    for (std::size_t i = 0; i < checked.size() && i < static_cast<std::size_t>(PictureFan::limit); ++i)
        icons.push_back(Icons::icon(checked[i].app.url));
    fan_->setIcons(std::move(icons));
    const auto apps = static_cast<std::int64_t>(checked.size());
    // The leftovers figure is the checked item count less the number of apps: 10 items over 3 apps
    // gives 7.
    setTexts(
        Format::apps(apps),
        tr("%1 · %2").arg(Format::bytes(model_.checkedSize()), Format::leftovers(model_.checkedItemCount() - apps)));
}

} // namespace brightnook
