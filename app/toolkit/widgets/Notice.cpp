#include "app/toolkit/widgets/Notice.h"

#include "app/toolkit/look/Fonts.h"
#include "app/toolkit/look/TextLook.h"
#include "app/toolkit/widgets/SymbolView.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <cmath>

namespace brightnook {

Notice::Notice(const QString& text, const QString& symbol, const QColor& colour, QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);

    label_ = TextLook::label(Fonts::system(13), TextLook::white(0.85), this);
    label_->setText(text);
    label_->setWordWrap(true);
    label_->setTextFormat(Qt::AutoText);
    // Its first line beside the symbol, however much height the row gives it.
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Its height follows its width (the policy set here would drop the flag
    // that word wrap set), so a one-line notice takes one line.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    label_->setSizePolicy(policy);

    // The 14-pixel symbol sits on the first line of the text.
    constexpr qreal side = 14;
    symbol_ = new SymbolView(symbol, colour, side, this);
    const qreal line = QFontMetricsF(label_->font()).height();
    symbol_->setTopInset(std::max(0.0, (line - side) / 2));
    symbol_->setFixedWidth(symbolColumn);

    row->addWidget(symbol_, 0, Qt::AlignTop);
    row->addWidget(label_, 1, Qt::AlignTop);
}

void Notice::setText(const QString& text) { label_->setText(text); }

QString Notice::text() const { return label_->text(); }

NoticeColumn::NoticeColumn(QWidget* parent) : QWidget(parent), column_(new QVBoxLayout(this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(16);
}

void NoticeColumn::add(QWidget* part) { column_->addWidget(part); }

Notice* NoticeColumn::addNotice(const QString& text, const QString& symbol, const QColor& colour) {
    auto* notice = new Notice(text, symbol, colour, this);
    column_->addWidget(notice);
    return notice;
}

} // namespace brightnook
