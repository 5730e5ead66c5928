// A one-line note that wraps: a coloured symbol at the top beside its text.
// Tools put notices into the bodies of their confirm cards.
#pragma once

#include <QColor>
#include <QWidget>

class QLabel;

namespace brightnook {

class SymbolView;

class Notice final : public QWidget {
    Q_OBJECT

public:
    static constexpr int symbolColumn = 20; // so the texts of stacked notices line up

    // `text` is shown as given: plain, or rich text that the caller styled.
    // It wraps onto as many lines as it needs in the width it is offered.
    Notice(const QString& text, const QString& symbol, const QColor& colour, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const;
    QLabel* label() const { return label_; }
    SymbolView* symbolView() const { return symbol_; }

private:
    SymbolView* symbol_;
    QLabel* label_;
};

} // namespace brightnook
