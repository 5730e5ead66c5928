#include "app/duplicates/DuplicateActionBar.h"

#include "app/duplicates/DuplicatesModel.h"
#include "app/duplicates/FileThumbnail.h"
#include "app/toolkit/look/Fonts.h"
#include "app/toolkit/look/Surfaces.h"
#include "app/toolkit/look/TextLook.h"
#include "app/toolkit/model/Format.h"
#include "app/toolkit/widgets/Buttons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace brightnook {

// The previews of the first checked copies, each peeking out from under the one before.
class DuplicateActionBar::Stack final : public QWidget {
public:
    explicit Stack(QWidget* parent) : QWidget(parent), previews_(new PreviewSource(this)) {
        connect(previews_, &PreviewSource::ready, this, qOverload<>(&QWidget::update));
    }

    void setPaths(std::vector<std::string> paths) {
        paths_ = std::move(paths);
        setFixedSize(stackWidth(static_cast<int>(paths_.size())), thumbnailSide + 8);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Back to front, so the first copy lies on top.
        for (int i = static_cast<int>(paths_.size()) - 1; i >= 0; --i) {
            const QRectF place(i * thumbnailStep, 4, thumbnailSide, thumbnailSide);
            QPainterPath outline;
            outline.addRoundedRect(place.adjusted(3, 3, -3, -3), 5, 5);
            Surfaces::shadow(painter, outline, QColor::fromRgbF(0, 0, 0, 0.35f), 3);
            previews_->paint(painter, place, paths_[static_cast<std::size_t>(i)]);
        }
    }

private:
    PreviewSource* previews_;
    std::vector<std::string> paths_;
};

DuplicateActionBar::DuplicateActionBar(DuplicatesModel& model, const Theme& theme, QWidget* parent)
    : QWidget(parent), model_(model) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QHBoxLayout(this);
    // The capsule's padding is 14, 8, 9 and 8; the button keeps room around
    // its own capsule for its shadow, which lies in the bar's padding.
    const QMargins button = PrimaryButtonStyle::margins();
    layout->setContentsMargins(14 + shadowSide, std::max(8 + shadowAbove - button.top(), 0),
                               std::max(9 + shadowSide - button.right(), 0),
                               std::max(8 + shadowBelow - button.bottom(), 0));
    layout->setSpacing(14);
    stack_ = new Stack(this);
    layout->addWidget(stack_);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    files_ = TextLook::label(Fonts::system(13, QFont::DemiBold), Qt::white, this);
    bytes_ = new FigureLabel(Fonts::system(11), TextLook::white(0.7), this);
    texts->addStretch(1);
    texts->addWidget(files_);
    texts->addWidget(bytes_);
    texts->addStretch(1);
    layout->addLayout(texts);
    trash_ = new CapsuleButton(tr("Move to Trash"), PrimaryButtonStyle{theme}, this);
    layout->addWidget(trash_);
    connect(trash_, &QAbstractButton::clicked, this, [this] { model_.setIsConfirming(true); });

    connect(&model_, &DuplicatesModel::checkedChanged, this, &DuplicateActionBar::refresh);
    connect(&model_, &DuplicatesModel::groupsChanged, this, &DuplicateActionBar::refresh);
    refresh();
}

int DuplicateActionBar::stackWidth(int count) {
    const int k = std::clamp(count, 1, stackLimit);
    return (k - 1) * thumbnailStep + thumbnailSide;
}

void DuplicateActionBar::refresh() {
    const std::vector<DuplicateFile> checked = model_.checkedFiles();
    std::vector<std::string> paths;
    std::int64_t bytes = 0;
    for (const DuplicateFile& file : checked) {
        if (paths.size() < static_cast<std::size_t>(stackLimit)) paths.push_back(file.url);
        bytes += file.reclaimable;
    }
    stackCount_ = static_cast<int>(paths.size());
    stack_->setPaths(std::move(paths));
    files_->setText(Format::files(static_cast<std::int64_t>(checked.size())));
    bytes_->setText(tr("%1 to free").arg(Format::bytes(bytes)));
    adjustSize();
}

void DuplicateActionBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF capsule = QRectF(rect()).adjusted(shadowSide, shadowAbove, -shadowSide, -shadowBelow);
    const QPainterPath shape = Surfaces::capsule(capsule);
    Surfaces::shadow(painter, shape, QColor::fromRgbF(0, 0, 0, 0.35f), 18, QPointF(0, 8));
    Surfaces::glass(painter, shape, false);
}

} // namespace brightnook
