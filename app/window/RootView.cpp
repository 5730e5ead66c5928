/*
 * Lays the aurora background, a row of sidebar and section screens, and an overlay layer on top of
 * one another. Tool signals run followTools, which covers the row while any tool is cleaning or
 * done. Covering fades the row, makes it ignore the mouse, takes focus away and filters keys
 * app-wide. followTools then runs followOverlays, which builds, fades and stacks one overlay per
 * wanted layer in stackOrder through the replaceable overlay maker. Cards from the screens sit
 * above every overlay. A section change swaps the stack's current screen and fades a snapshot of
 * the old one.
 */
#include "app/window/RootView.h"

#include "app/slimdown/SlimmerModel.h"
#include "app/toolkit/effects/Aurora.h"
#include "app/toolkit/look/Animation.h"
#include "app/toolkit/look/Surfaces.h"
#include "app/toolkit/widgets/CelebrationOverlay.h"
#include "app/toolkit/widgets/CleaningOverlay.h"
#include "app/toolkit/widgets/ConfirmCard.h"
#include "app/toolkit/widgets/FadingSnapshot.h"
#include "app/update/Updater.h"
#include "app/window/AppModel.h"
#include "app/window/Sidebar.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace brightnook {

namespace {

// Fades a new overlay in with a spring (response 0.5 s, no overshoot, unless
// told otherwise), then takes its effect away again so the overlay is free to
// use one of its own.
void fadeIn(QWidget* view, Spring spring = Spring{0.5, 1.0}) {
    // The effect is a child of the view and starts fully transparent, so the first paint shows
    // nothing.
    auto* effect = new QGraphicsOpacityEffect(view);
    effect->setOpacity(0);
    view->setGraphicsEffect(effect);
    AnimatedValue amount(0);
    amount.animate(1, spring, animationNow());
    // Returning true keeps the timer ticking; false stops it.
    auto* frames = new FrameTimer(
        [view, effect, amount] {
            const double now = animationNow();
            if (!amount.isAnimating(now)) {
                // Removing the effect deletes it and this timer, so not from inside its own tick.
                QMetaObject::invokeMethod(
                    view,
                    [view, done = QPointer<QGraphicsEffect>(effect)] {
                        // The QPointer check skips the removal when the effect is already gone or
                        // the overlay has since set its own.
                        if (done && view->graphicsEffect() == done) view->setGraphicsEffect(nullptr);
                    },
                    Qt::QueuedConnection);
                return false;
            }
            // The clamp keeps opacity within 0 to 1 should a given spring overshoot.
            effect->setOpacity(std::clamp(amount.value(now), 0.0, 1.0));
            return true;
        },
        effect);
    frames->start();
}

// The panel a section shows until its screen exists.
QWidget* emptyScreen(QWidget* parent) {
    auto* screen = new QWidget(parent);
    screen->setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(screen);
    layout->setContentsMargins(16, 38, 16, 16);
    layout->addWidget(new PanelWidget(22, screen));
    return screen;
}

} // namespace

// The overlays from bottom to top. If Uninstaller is cleaning and Duplicates is done, the
// Duplicates celebration is raised above the Uninstaller cleaning view.
const std::array<RootView::Overlay, 6> RootView::stackOrder{{
    {Section::uninstall, Phase::cleaning},
    {Section::slim, Phase::cleaning},
    {Section::uninstall, Phase::done},
    {Section::slim, Phase::done},
    {Section::duplicates, Phase::cleaning},
    {Section::duplicates, Phase::done},
}};

RootView::RootView(AppModel& model, Updater& updater, QWidget* parent)
    : QWidget(parent), model_(model), updater_(updater) {
    setMinimumSize(minimumWidth, minimumHeight);

    aurora_ = new AuroraBackground(this);
    aurora_->setTheme(model_.theme());
    aurora_->setReduceMotion(AuroraBackground::systemReducesMotion());

    row_ = new QWidget(this);
    row_->setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QHBoxLayout(row_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    sidebar_ = new Sidebar(model_, updater_, row_);
    layout->addWidget(sidebar_);
    stack_ = new QStackedWidget(row_);
    stack_->setAttribute(Qt::WA_TranslucentBackground);
    // Every section starts with a placeholder, so setScreen always has a slot to replace and
    // followSection always has a widget to show.
    for (std::size_t i = 0; i < screens_.size(); ++i) {
        screens_[i] = emptyScreen(stack_);
        stack_->addWidget(screens_[i]);
    }
    layout->addWidget(stack_, 1);
    cover_ = new CoverEffect(row_);
    row_->setGraphicsEffect(cover_);

    // The overlays of the cleaning and celebration views go here, above the row.
    overlayLayer_ = new QWidget(this);
    overlayLayer_->setAttribute(Qt::WA_TranslucentBackground);
    // Starts out ignoring clicks; followLayerInput changes this once an overlay or card arrives.
    overlayLayer_->setAttribute(Qt::WA_TransparentForMouseEvents);

    connect(&model_, &AppModel::themeChanged, this, [this] { aurora_->setTheme(model_.theme()); });
    connect(&model_, &AppModel::sectionChanged, this, &RootView::followSection);
    for (ToolModel* tool : model_.tools()) {
        connect(tool, &ToolModel::phaseChanged, this, &RootView::followTools);
        connect(tool, &ToolModel::showChanged, this, &RootView::followTools);
        connect(tool, &ToolModel::celebrationChanged, this, &RootView::followTools);
    }
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) applicationBecameActive();
    });

    overlayMaker_ = [this](Overlay layer) { return makeStandardOverlay(layer); };
    // Brings the view in line with a model that may already be mid-phase.
    followSection();
    followTools();
}

QWidget* RootView::makeStandardOverlay(Overlay layer) {
    ToolModel* tool = model_.tool(layer.section);
    // A section without a tool model gets no overlay.
    if (!tool) return nullptr;
    return layer.phase == Phase::cleaning ? makeCleaningOverlay(*tool, theme(layer.section))
                                          : makeCelebrationOverlay(*tool);
}

QWidget* RootView::makeCleaningOverlay(ToolModel& tool, const Theme& theme) {
    // Without a show, no overlay is made; followOverlays stores nothing and tries again on a later
    // call.
    if (!tool.show()) return nullptr;
    auto* overlay = new CleaningOverlay(theme, *tool.show());
    // The overlay is the context object, so the connection ends with it. A show that becomes empty
    // leaves the last one on screen.
    connect(&tool, &ToolModel::showChanged, overlay, [overlay, &tool] {
        if (tool.show()) overlay->setCleaningShow(*tool.show());
    });
    return overlay;
}

QWidget* RootView::makeCelebrationOverlay(ToolModel& tool) {
    if (!tool.celebration()) return nullptr;
    auto* overlay = new CelebrationOverlay(*tool.celebration(), model_.theme());
    ToolModel* source = &tool;
    // Read on demand, and empty once the celebration is gone.
    overlay->setHeadlineSource(
        [source] { return source->celebration() ? source->celebration()->headline : QString(); });
    connect(&tool, &ToolModel::celebrationChanged, overlay, [overlay, source] {
        if (source->celebration()) overlay->setCelebration(*source->celebration());
    });
    connect(&model_, &AppModel::themeChanged, overlay, [this, overlay] { overlay->setTheme(model_.theme()); });
    // The buttons' actions end the overlay: they run once the press is over.
    if (auto* reversible = qobject_cast<ReversibleToolModel*>(&tool)) {
        // Undo is offered only when the last report has at least one record.
        auto flags = [overlay, reversible] {
            overlay->setPurged(reversible->isPurged());
            overlay->setCanUndo(reversible->lastReport() && !reversible->lastReport()->records.empty());
            overlay->setRestoring(reversible->isRestoring());
            overlay->setPurging(reversible->isPurging());
        };
        flags();
        overlay->setRestoreProgress(reversible->restoreProgress());
        connect(reversible, &ReversibleToolModel::restoreProgressChanged, overlay,
                [overlay, reversible] { overlay->setRestoreProgress(reversible->restoreProgress()); });
        connect(reversible, &ReversibleToolModel::isPurgedChanged, overlay, flags);
        connect(reversible, &ReversibleToolModel::lastReportChanged, overlay, flags);
        connect(reversible, &ToolModel::isRestoringChanged, overlay, flags);
        connect(reversible, &ReversibleToolModel::isPurgingChanged, overlay, flags);
        connect(overlay, &CelebrationOverlay::undoRequested, reversible, &ReversibleToolModel::undo,
                Qt::QueuedConnection);
        connect(overlay, &CelebrationOverlay::purgeRequested, reversible, &ReversibleToolModel::purge,
                Qt::QueuedConnection);
        connect(overlay, &CelebrationOverlay::doneRequested, reversible, &ReversibleToolModel::dismissCelebration,
                Qt::QueuedConnection);
    } else {
        // Slim Down offers Done alone.
        connect(overlay, &CelebrationOverlay::doneRequested, this, &RootView::finishSlimDown, Qt::QueuedConnection);
    }
    return overlay;
}

// Inserting at the placeholder's index before removing it keeps the screen in the section's
// position. The placeholder is deleted later, not at once.
void RootView::setScreen(Section section, QWidget* screen) {
    if (!screen) return;
    QWidget*& slot = screens_[std::size_t(section)];
    const int index = stack_->indexOf(slot);
    stack_->insertWidget(index, screen);
    stack_->removeWidget(slot);
    slot->deleteLater();
    slot = screen;
    followSection();
}

QWidget* RootView::currentScreen() const { return stack_->currentWidget(); }

bool RootView::computeCovered() const {
    // Only the removing tools cover the row; the Disk Map never does.
    const auto& tools = model_.tools();
    return std::any_of(tools.begin(), tools.end(), [](const ToolModel* tool) {
        return tool->phase() == Phase::cleaning || tool->phase() == Phase::done;
    });
}

// Keeps a layer only when its tool is in that phase and has a show (cleaning) or a celebration
// (done). Example: Uninstaller cleaning with a show, plus Slim Down done without a celebration,
// gives one layer.
std::vector<RootView::Overlay> RootView::overlays() const {
    std::vector<Overlay> layers;
    for (const Overlay& layer : stackOrder) {
        const ToolModel* tool = model_.tool(layer.section);
        if (!tool || tool->phase() != layer.phase) continue;
        const bool shown = layer.phase == Phase::cleaning ? tool->show().has_value() : tool->celebration().has_value();
        if (shown) layers.push_back(layer);
    }
    return layers;
}

void RootView::followTools() {
    const bool covered = computeCovered();
    // Shielding only on a change keeps a second pass from recording widgets that are already
    // transparent as untouched and losing their focus policies.
    if (covered != covered_) {
        covered_ = covered;
        cover_->setCovered(covered);
        // No clicks, hovering or scrolling reach a covered row; keyboard focus leaves it too.
        // The attribute does not pass to children, so each one that takes
        // mouse events is switched, and only those are switched back. The
        // keyboard cannot reach them either while they are covered.
        if (covered) {
            shielded_.clear();
            QList<QWidget*> widgets = row_->findChildren<QWidget*>();
            widgets.prepend(row_);
            for (QWidget* widget : widgets) {
                // Records whether this pass made the widget transparent, and its original focus
                // policy, for the undo below.
                Shielded entry{widget, !widget->testAttribute(Qt::WA_TransparentForMouseEvents), widget->focusPolicy()};
                if (entry.madeTransparent) widget->setAttribute(Qt::WA_TransparentForMouseEvents, true);
                widget->setFocusPolicy(Qt::NoFocus);
                shielded_.append(entry);
            }
            if (QWidget* focus = QApplication::focusWidget(); focus && (focus == row_ || row_->isAncestorOf(focus)))
                focus->clearFocus();
            // Widgets a screen makes while it is covered keep their own focus
            // policy: the keyboard is kept out of them here.
            qApp->installEventFilter(this);
        } else {
            qApp->removeEventFilter(this);
            // Undoes only what was recorded: transparency that was there before stays.
            for (const Shielded& entry : std::as_const(shielded_)) {
                if (!entry.widget) continue;
                if (entry.madeTransparent) entry.widget->setAttribute(Qt::WA_TransparentForMouseEvents, false);
                entry.widget->setFocusPolicy(entry.focusPolicy);
            }
            shielded_.clear();
        }
        Q_EMIT coveredChanged(covered);
    }
    // Overlays are followed on every call, even when the cover did not change.
    followOverlays();
}

void RootView::setOverlayMaker(OverlayMaker maker) {
    // Views from the old maker are dropped and rebuilt by the new one.
    overlayMaker_ = std::move(maker);
    for (auto& [layer, view] : overlayViews_)
        if (view) view->deleteLater();
    overlayViews_.clear();
    followOverlays();
}

std::vector<QWidget*> RootView::overlayViews() const {
    std::vector<QWidget*> views;
    for (Overlay layer : overlays())
        if (auto it = overlayViews_.find(layer); it != overlayViews_.end() && it->second) views.push_back(it->second);
    return views;
}

void RootView::followOverlays() {
    // Without a maker nothing is wanted, so every overlay is removed.
    const std::vector<Overlay> wanted = overlayMaker_ ? overlays() : std::vector<Overlay>{};
    for (auto it = overlayViews_.begin(); it != overlayViews_.end();) {
        if (std::find(wanted.begin(), wanted.end(), it->first) == wanted.end() || !it->second) {
            if (it->second) {
                // Fades out as it goes.
                if (isVisible() && it->second->isVisible()) new FadingSnapshot(overlayLayer_, it->second->grab());
                // Deleted at once, after its snapshot was grabbed, so it is gone before the new
                // views are made.
                delete it->second.data();
            }
            it = overlayViews_.erase(it);
        } else {
            ++it;
        }
    }
    for (Overlay layer : wanted) {
        // A layer that is already shown keeps its view; it is not rebuilt.
        if (overlayViews_.count(layer)) continue;
        QWidget* view = overlayMaker_(layer);
        // A null view is not stored, so the next call asks the maker again.
        if (!view) continue;
        view->setParent(overlayLayer_);
        view->setGeometry(overlayLayer_->rect());
        view->show();
        // A hidden view skips the fade and shows at full strength.
        if (isVisible()) fadeIn(view);
        overlayViews_[layer] = view;
    }
    // Stack in table order: later layers above earlier ones, a card above them all.
    for (QWidget* view : overlayViews()) view->raise();
    if (card_) card_->raise();
    followLayerInput();
}

void RootView::followLayerInput() {
    // The layer takes clicks only while it holds an overlay or a card.
    overlayLayer_->setAttribute(Qt::WA_TransparentForMouseEvents, overlayViews_.empty() && !card_);
}

namespace {
constexpr Spring cardSpring{0.25, 1.0};
} // namespace

void RootView::presentCard(QWidget* card) {
    // Only one card at a time: the previous one is dismissed before the new one takes its place.
    if (!card || card == card_) return;
    if (card_) dismissCard(card_);
    card_ = card;
    if (auto* confirm = qobject_cast<ConfirmCard*>(card); confirm && isVisible())
        confirm->setBackdrop(grab(QRect(overlayLayer_->mapTo(this, QPoint(0, 0)), overlayLayer_->size())).toImage());
    card->setParent(overlayLayer_);
    card->setGeometry(overlayLayer_->rect());
    card->show();
    card->raise();
    if (isVisible()) fadeIn(card, cardSpring);
    card->setFocus(Qt::OtherFocusReason);
    followLayerInput();
}

void RootView::dismissCard(QWidget* card) {
    if (!card) return;
    // A card that is not the current one is still hidden and deleted.
    if (card == card_) card_ = nullptr;
    if (isVisible() && card->isVisible() && card->parentWidget() == overlayLayer_)
        new FadingSnapshot(overlayLayer_, card->grab(), cardSpring);
    card->hide();
    card->deleteLater();
    followLayerInput();
}

void RootView::followSection() {
    QWidget* next = screens_[std::size_t(model_.section())];
    QWidget* previous = stack_->currentWidget();
    // The old screen's picture fades out over the new one. This is skipped when hidden, unchanged,
    // or before the stack has any width.
    if (previous && previous != next && isVisible() && stack_->width() > 0)
        new FadingSnapshot(stack_, previous->grab());
    stack_->setCurrentWidget(next);
}

void RootView::finishSlimDown() {
    SlimmerModel* slimmer = model_.slimmer();
    if (!slimmer) return;
    // The results phase matches no entry in stackOrder, so Slim Down's overlays go on the next
    // followOverlays.
    slimmer->setPhase(Phase::results);
    slimmer->setCelebration(std::nullopt);
    slimmer->setShow(std::nullopt);
}

void RootView::applicationBecameActive() {
    // The desktop setting may have changed while we were away.
    aurora_->setReduceMotion(AuroraBackground::systemReducesMotion());
    model_.refreshFullDiskAccess();
    model_.refreshDisk();
}

bool RootView::eventFilter(QObject* watched, QEvent* event) {
    // The filter is installed on the application only while covered; the flag guards any event
    // that arrives around the change.
    if (covered_ && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget == row_ || row_->isAncestorOf(widget)) {
            switch (event->type()) {
                case QEvent::FocusIn:
                    widget->clearFocus();
                    return true;
                // Swallowing key and shortcut events keeps shortcuts aimed at covered widgets from
                // firing.
                case QEvent::KeyPress:
                case QEvent::KeyRelease:
                case QEvent::ShortcutOverride:
                case QEvent::Shortcut:
                    return true;
                default:
                    break;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void RootView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The aurora, row and layer each fill the view, and the layer is raised to stay above the row.
    aurora_->setGeometry(rect());
    row_->setGeometry(rect());
    overlayLayer_->setGeometry(rect());
    overlayLayer_->raise();
    for (auto& [layer, view] : overlayViews_)
        if (view) view->setGeometry(overlayLayer_->rect());
    if (card_) card_->setGeometry(overlayLayer_->rect());
}

} // namespace brightnook
