#include "app/window/UpdateCard.h"

#include "app/toolkit/look/Fonts.h"
#include "app/toolkit/look/Symbols.h"
#include "app/toolkit/look/TextLook.h"
#include "app/toolkit/widgets/Buttons.h"
#include "app/update/Updater.h"
#include "app/window/AppModel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace brightnook {

namespace {

// The symbol in front of the message, in the current section's gradient.
class UpdateSymbol final : public QWidget {
public:
    UpdateSymbol(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
        setFixedSize(14, 14);
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const Theme& theme = brightnook::theme(model_.section());
        QLinearGradient gradient(0, 0, 1, 1);
        gradient.setCoordinateMode(QGradient::ObjectBoundingMode);
        gradient.setColorAt(0, theme.accent);
        gradient.setColorAt(1, theme.highlight);
        Symbols::paint(painter, rect(), QStringLiteral("arrow.down.circle.fill"), gradient);
    }

private:
    AppModel& model_;
};

// Release notes come from the server; the tooltip shows at most this much.
constexpr int maximumNoteLines = 12;
constexpr int maximumNoteLength = 600;

QString shortNotes(QString notes) {
    bool cut = false;
    if (notes.size() > maximumNoteLength) {
        // Never half a surrogate pair.
        notes.truncate(notes.at(maximumNoteLength - 1).isHighSurrogate() ? maximumNoteLength - 1 : maximumNoteLength);
        cut = true;
    }
    if (notes.count(QLatin1Char('\n')) >= maximumNoteLines) {
        notes = notes.section(QLatin1Char('\n'), 0, maximumNoteLines - 1);
        cut = true;
    }
    return cut ? notes + QChar(0x2026) : notes;
}

} // namespace

UpdateCard::UpdateCard(AppModel& model, Updater& updater, QWidget* parent)
    : PanelWidget(14, parent), model_(model), updater_(updater) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(9);

    row_ = new QWidget(this);
    auto* row = new QHBoxLayout(row_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(7);
    auto* symbol = new UpdateSymbol(model_, row_);
    row->addWidget(symbol, 0, Qt::AlignTop);
    text_ = TextLook::label(Fonts::system(11.5, QFont::Medium), TextLook::white(0.85), row_);
    text_->setWordWrap(true);
    row->addWidget(text_, 1);
    text_->installEventFilter(this);
    column->addWidget(row_);

    restart_ = new CapsuleButton(tr("Restart Now"), SecondaryButtonStyle{}, this);
    column->addWidget(restart_, 0, Qt::AlignLeft);
    connect(restart_, &QAbstractButton::clicked, this, [this] { updater_.installAndRestart(); });
    connect(&model_, &AppModel::isBusyChanged, this, &UpdateCard::refresh);
    connect(&model_, &AppModel::sectionChanged, this, [symbol] { symbol->update(); });
    refresh();
}

void UpdateCard::setManifest(const UpdateManifest& manifest) {
    manifest_ = manifest;
    refresh();
}

bool UpdateCard::eventFilter(QObject* watched, QEvent* event) {
    // The version is fitted to the text's width, known once it is laid out.
    if (watched == text_ && event->type() == QEvent::Resize) refresh();
    return PanelWidget::eventFilter(watched, event);
}

QString UpdateCard::message() const { return text_->text(); }

QString UpdateCard::notesTip() const { return row_->toolTip(); }

void UpdateCard::refresh() {
    // The version and the notes come from the server: shown as plain text.
    // The version takes at most one line of the card: a long run of
    // characters with no place to wrap would otherwise run past the card's
    // edge and push the rest of the message out of sight.
    text_->setTextFormat(Qt::PlainText);
    const QString version = text_->fontMetrics().elidedText(Updater::shownText(manifest_.version), Qt::ElideRight,
                                                            std::max(text_->contentsRect().width(), 1));
    text_->setText(tr("Brightnook %1 is ready and will install when you quit.").arg(version));
    QString notes = manifest_.notes ? shortNotes(Updater::plainText(*manifest_.notes)) : QString();
    row_->setToolTip(notes.isEmpty() ? QString()
                                     : QStringLiteral("<p style='white-space:pre-wrap'>") + notes.toHtmlEscaped() +
                             QStringLiteral("</p>"));
    restart_->setEnabled(!model_.isBusy());
}

} // namespace brightnook
