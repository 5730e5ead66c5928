// The keys that move the current line of a list, one way for every list that
// takes the keyboard: the arrows go one line up or down, Page Up and Page Down
// a page of lines, Home and End to the first and the last line.
#pragma once

#include <optional>

namespace brightnook::ListKeys {

// The line `key` moves to from `current` among `count` lines, of which
// `perPage` fit in view (at least one is taken); nothing when `key` moves no
// line or the list is empty. A move never goes past either end.
std::optional<int> target(int key, int current, int count, int perPage);

// Whether `key` is one of the keys above.
bool movesLine(int key);

// How many lines of `lineStep` pixels (a line and its spacing) fit in a view
// `viewHeight` pixels high: at least one.
int linesInView(int viewHeight, int lineStep);

} // namespace brightnook::ListKeys
