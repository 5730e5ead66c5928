/*
 * Maps a navigation key and the current line to the line it moves to, always clamped into the
 * list. movesLine and linesInView build on it for filtering keys and sizing a page.
 */
#include "app/toolkit/widgets/ListKeys.h"

#include <Qt>

#include <algorithm>

namespace brightnook::ListKeys {

std::optional<int> target(int key, int current, int count, int perPage) {
    if (count <= 0) return std::nullopt;
    // A page size of 0 or less still moves one line.
    const int page = std::max(perPage, 1);
    int to = 0;
    switch (key) {
        case Qt::Key_Up:
            to = current - 1;
            break;
        case Qt::Key_Down:
            to = current + 1;
            break;
        case Qt::Key_PageUp:
            to = current - page;
            break;
        case Qt::Key_PageDown:
            to = current + page;
            break;
        case Qt::Key_Home:
            to = 0;
            break;
        case Qt::Key_End:
            to = count - 1;
            break;
        default:
            return std::nullopt;
    }
    return std::clamp(to, 0, count - 1);
}

// A one-line list answers for every moving key, so this tests only the key.
bool movesLine(int key) { return target(key, 0, 1, 1).has_value(); }

// Integer division: a 250-pixel view with 48-pixel steps holds 5 lines.
int linesInView(int viewHeight, int lineStep) { return lineStep > 0 ? std::max(viewHeight / lineStep, 1) : 1; }

} // namespace brightnook::ListKeys
