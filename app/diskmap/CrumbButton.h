// A crumb: a plain text button of one line, brighter under the pointer.
// The Disk Map's header and its info bar make their paths of folders from
// these, with a chevron between two crumbs.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>

namespace brightnook {

class CrumbButton final : public QAbstractButton {
    Q_OBJECT

public:
    // `text` is shown as it is.
    CrumbButton(const QString& text, const QFont& font, const QColor& colour, QWidget* parent = nullptr);

    const QColor& colour() const { return colour_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The chevron that stands between two crumbs, `side` points high.
    static QWidget* chevron(qreal side, double opacity, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QColor colour_;
    bool hovered_ = false;
};

} // namespace brightnook
