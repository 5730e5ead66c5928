#include "app/uninstaller/ActionBar.h"

#include "app/toolkit/look/Fonts.h"
#include "app/toolkit/look/Icons.h"
#include "app/toolkit/look/Surfaces.h"
#include "app/toolkit/look/TextLook.h"
#include "app/toolkit/model/Format.h"
#include "app/toolkit/widgets/Buttons.h"
#include "app/uninstaller/UninstallerModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace brightnook {

// The first icons of the checked apps, each peeking out from under the one before.
class ActionBar::Fan final : public QWidget {
public:
    using QWidget::QWidget;

    void setIcons(std::vector<QIcon> icons) {
        icons_ = std::move(icons);
        setFixedSize(fanWidth(static_cast<int>(icons_.size())), iconSide + 8);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Back to front, so the first icon lies on top.
        for (int i = static_cast<int>(icons_.size()) - 1; i >= 0; --i) {
            const QRectF place(i * iconStep, 4, iconSide, iconSide);
            QPainterPath outline;
            outline.addEllipse(place.adjusted(3, 3, -3, -3));
            Surfaces::shadow(painter, outline, QColor::fromRgbF(0, 0, 0, 0.35f), 3);
            icons_[static_cast<std::size_t>(i)].paint(&painter, place.toRect());
        }
    }

private:
    std::vector<QIcon> icons_;
};

ActionBar::ActionBar(UninstallerModel& model, const Theme& theme, QWidget* parent) : QWidget(parent), model_(model) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QHBoxLayout(this);
    // The capsule's padding is 14, 8, 9 and 8; the button keeps room around
    // its own capsule for its shadow, which lies in the bar's padding.
    const QMargins button = PrimaryButtonStyle::margins();
    layout->setContentsMargins(14 + shadowSide, std::max(8 + shadowAbove - button.top(), 0),
                               std::max(9 + shadowSide - button.right(), 0),
                               std::max(8 + shadowBelow - button.bottom(), 0));
    layout->setSpacing(14);
    fan_ = new Fan(this);
    layout->addWidget(fan_);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    apps_ = new QLabel(this);
    apps_->setFont(Fonts::system(13, QFont::DemiBold));
    figures_ = new FigureLabel(Fonts::system(11), TextLook::white(0.7), this);
    // The two lines sit together in the middle of the bar.
    texts->addStretch(1);
    texts->addWidget(apps_);
    texts->addWidget(figures_);
    texts->addStretch(1);
    layout->addLayout(texts);
    uninstall_ = new CapsuleButton(tr("Uninstall"), PrimaryButtonStyle{theme}, this);
    layout->addWidget(uninstall_);
    connect(uninstall_, &QAbstractButton::clicked, this, [this] { model_.setIsConfirming(true); });

    connect(&model_, &UninstallerModel::checkedAppsChanged, this, &ActionBar::refresh);
    connect(&model_, &UninstallerModel::leftoverChoicesChanged, this, &ActionBar::refresh);
    connect(&model_, &UninstallerModel::reportsChanged, this, &ActionBar::refresh);
    refresh();
}

int ActionBar::fanWidth(int count) {
    const int k = std::clamp(count, 1, fanLimit);
    return (k - 1) * iconStep + iconSide;
}

void ActionBar::refresh() {
    const std::vector<AppReport> checked = model_.checkedReports();
    std::vector<QIcon> icons;
    for (std::size_t i = 0; i < checked.size() && i < static_cast<std::size_t>(fanLimit); ++i)
        icons.push_back(Icons::icon(checked[i].app.url));
    fan_->setIcons(std::move(icons));
    const auto apps = static_cast<std::int64_t>(checked.size());
    apps_->setText(Format::apps(apps));
    figures_->setText(
        tr("%1 · %2").arg(Format::bytes(model_.checkedSize()), Format::leftovers(model_.checkedItemCount() - apps)));
    adjustSize();
}

void ActionBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF capsule = QRectF(rect()).adjusted(shadowSide, shadowAbove, -shadowSide, -shadowBelow);
    const QPainterPath shape = Surfaces::capsule(capsule);
    Surfaces::shadow(painter, shape, QColor::fromRgbF(0, 0, 0, 0.35f), 18, QPointF(0, 8));
    Surfaces::glass(painter, shape, false);
}

} // namespace brightnook
