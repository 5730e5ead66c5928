// Scroll bars for lists on the glass panels: no track, no arrows, a thin
// capsule of white that brightens under the pointer, instead of the style's
// grey bar.
#pragma once

class QAbstractScrollArea;
class QScrollBar;

namespace brightnook {

// Dresses both scroll bars of `area`.
void dressGlassScrollBars(QAbstractScrollArea& area);
void dressGlassScrollBar(QScrollBar& bar);

} // namespace brightnook
