// Message boxes in the app's manner: sheets of the window (parented and
// window-modal, placed over it), buttons without the style's stock icons,
// the heading and text in the app's type, and wide enough that the window
// title, heading and text show whole.
#pragma once

class QMessageBox;

namespace brightnook::Alerts {

// Every message box of the app passes through here before it is shown.
void fit(QMessageBox& box);

// The narrowest and widest a message box is made.
inline constexpr int minimumWidth = 360;
inline constexpr int maximumWidth = 520;

} // namespace brightnook::Alerts
