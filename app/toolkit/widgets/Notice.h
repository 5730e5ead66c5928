// A one-line note that wraps: a coloured symbol at the top beside its text.
// Tools stack notices in a NoticeColumn, the body of their confirm cards.
#pragma once

#include <QColor>
#include <QWidget>

class QLabel;
class QVBoxLayout;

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

// A confirm card's body: notices and other parts stacked 16 pixels apart
// on a transparent column, for ConfirmCard::setBody.
class NoticeColumn final : public QWidget {
    Q_OBJECT

public:
    explicit NoticeColumn(QWidget* parent = nullptr);

    // Adds `part` below the others.
    void add(QWidget* part);
    // Adds a notice below the others, and answers it.
    Notice* addNotice(const QString& text, const QString& symbol, const QColor& colour);

private:
    QVBoxLayout* column_;
};

} // namespace brightnook
