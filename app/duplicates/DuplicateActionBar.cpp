/*
 * Drives the capsule bar shown over the checked duplicate copies: a fan of previews, the number of
 * checked files, the bytes they free, and a button that puts the model into its confirming state.
 * refresh runs once on construction and again on every checkedChanged or groupsChanged signal. It
 * asks the model only for a summary, capped at the fan's picture limit.
 */
#include "app/duplicates/DuplicateActionBar.h"

#include "app/duplicates/DuplicatesModel.h"
#include "app/duplicates/FileThumbnail.h"
#include "app/toolkit/model/Format.h"
#include "app/toolkit/widgets/Buttons.h"

namespace brightnook {

// The previews of the first checked copies.
class DuplicateActionBar::Stack final : public PictureFan {
public:
    // Previews load through PreviewSource, and each ready signal repaints the fan.
    explicit Stack(QWidget* parent) : PictureFan(parent), previews_(new PreviewSource(this)) {
        connect(previews_, &PreviewSource::ready, this, qOverload<>(&QWidget::update));
    }

    void setPaths(std::vector<std::string> paths) {
        paths_ = std::move(paths);
        // The count tells PictureFan how many indices to pass to paintPicture, each of them within
        // paths_.
        setCount(static_cast<int>(paths_.size()));
    }

protected:
    QPainterPath outline(const QRectF& rect) const override {
        QPainterPath path;
        path.addRoundedRect(rect, 5, 5);
        return path;
    }

    void paintPicture(QPainter& painter, int index, const QRectF& place) override {
        previews_->paint(painter, place, paths_[static_cast<std::size_t>(index)]);
    }

private:
    PreviewSource* previews_;
    std::vector<std::string> paths_;
};

DuplicateActionBar::DuplicateActionBar(DuplicatesModel& model, const Theme& theme, QWidget* parent)
    : CapsuleBar(tr("Move to Trash"), theme, 14, parent), model_(model), stack_(new Stack(this)) {
    setPicture(stack_);
    // The button moves nothing to the Trash; it only puts the model into confirming.
    connect(&button(), &QAbstractButton::clicked, this, [this] { model_.setIsConfirming(true); });
    connect(&model_, &DuplicatesModel::checkedChanged, this, &DuplicateActionBar::refresh);
    connect(&model_, &DuplicatesModel::groupsChanged, this, &DuplicateActionBar::refresh);
    refresh();
}

void DuplicateActionBar::refresh() {
    // Only the figures: the bar never makes the list of every checked copy.
    DuplicatesModel::CheckedSummary checked = model_.checkedSummary(static_cast<std::size_t>(PictureFan::limit));
    // The previews are reset only when the first checked paths change. shownPaths_ keeps its own
    // copy because checked.first is moved into the stack.
    if (checked.first != shownPaths_) {
        shownPaths_ = checked.first;
        stack_->setPaths(std::move(checked.first));
    }
    setTexts(Format::files(checked.count), tr("%1 to free").arg(Format::bytes(checked.bytes)));
}

} // namespace brightnook
