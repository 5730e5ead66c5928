// The named symbols the screens show, drawn from the SVG icons in the
// resources and tinted with any brush.
#pragma once

#include <QBrush>
#include <QIcon>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QStringList>

class QPainter;

namespace brightnook::Symbols {

// The resource path (":/icons/….svg") that stands for a symbol name such as
// "trash.fill", or an empty string for a name the table does not know.
QString resourcePath(const QString& name);

// Every symbol name the table knows.
QStringList names();

// Whether the table knows the name and its icon can be loaded.
bool exists(const QString& name);

// The symbol rasterised at `side` × `side` device pixels, its shape filled
// with `brush` (a colour or a gradient laid out in that square). Cached.
// An unknown name gives a null image.
QImage image(const QString& name, int side, const QBrush& brush);

// Draws the symbol centred in `rect`, as large as fits, at the painter's
// device pixel ratio. `brush` is laid out in the symbol's own square, so a
// gradient given in 0…1 bounding coordinates runs corner to corner.
void paint(QPainter& painter, const QRectF& rect, const QString& name, const QBrush& brush);

// A QIcon for widgets that take one (menus, tool buttons).
QIcon icon(const QString& name, const QColor& colour);

} // namespace brightnook::Symbols
