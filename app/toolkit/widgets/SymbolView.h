// One named symbol drawn in a brush at a set size, as a small widget that
// layouts can place beside text.
#pragma once

#include <QBrush>
#include <QWidget>

namespace brightnook {

class SymbolView final : public QWidget {
    Q_OBJECT

public:
    // `side` is the symbol's square in logical pixels. The widget is `side`
    // square unless setFixedSize gives it more room; the symbol stays centred
    // in its width and at the top of its height plus `topInset`.
    SymbolView(const QString& symbol, const QBrush& brush, qreal side, QWidget* parent = nullptr);

    const QString& symbol() const { return symbol_; }
    void setSymbol(const QString& symbol);
    void setBrush(const QBrush& brush);
    void setTopInset(qreal inset);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    QBrush brush_;
    qreal side_;
    qreal topInset_ = 0;
};

} // namespace brightnook
