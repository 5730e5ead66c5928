// The one rule every model follows when a field is assigned: store the value
// and tell observers only when it really differs from what was stored.
#pragma once

#include <utility>

namespace brightnook {

// Stores `value` in `field` and answers whether it changed under the value's
// own equality. Callers emit their change signal only on true.
template <class T, class U>
bool assign(T& field, U&& value) {
    if (field == value) return false;
    field = std::forward<U>(value);
    return true;
}

} // namespace brightnook
