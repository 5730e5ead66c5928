// A crumb: a plain text button of one line, brighter under the pointer.
// The Disk Map's header and its info bar make their paths of folders from
// these, with a chevron between two crumbs.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QList>

class QBoxLayout;

namespace brightnook {

class CrumbButton final : public QAbstractButton {
    Q_OBJECT

public:
    // `text` is shown as it is.
    CrumbButton(const QString& text, const QFont& font, const QColor& colour, QWidget* parent = nullptr);

    const QColor& colour() const { return colour_; }
    // Shows at most `width` points of the text, shortened in the middle with
    // "…"; a negative width shows it whole. The tooltip keeps the whole text.
    void setTextWidth(qreal width);
    // The text as drawn.
    QString shownText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The chevron that stands between two crumbs, `side` points high.
    static QWidget* chevron(qreal side, double opacity, QWidget* parent = nullptr);

    // The width (points) the last crumb's text of `natural` width gets in
    // `room`: whole (a negative width) when it fits, else the room, never
    // less than `floor`.
    static qreal fittedWidth(qreal natural, qreal room, qreal floor);
    // Fits the crumbs of a row (a layout holding crumbs, chevrons and any
    // other items) into `width` points: every name whole, the far end of a
    // path wider than the row beyond its start (the row shows its end), and
    // only the last, alone too wide for the row, cut to it. Widgets added to
    // the row and not yet shown are shown, so the fit counts them.
    static void fitRow(QBoxLayout& row, int width);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QColor colour_;
    qreal textWidth_ = -1;
    bool hovered_ = false;
};

} // namespace brightnook
