// Frames of the covered window: a tool cleaning, its overlay on top of the
// blurred row, and the celebration after it.
#pragma once

#include <QString>

#include <functional>

namespace brightnook {

class AppModel;
class RootView;

// Times `frame` (called with the frame number) under `scene` and reports it.
using FrameTiming = std::function<void(const char* scene, const std::function<void(int)>& frame)>;

// Covers `root` with the Uninstaller's cleaning and times the window's frames;
// with `saveDir` it also writes pictures of the covered window, the cleaning
// and the celebration.
void benchCoveredWindow(RootView& root, AppModel& model, const FrameTiming& time, const QString& saveDir);

} // namespace brightnook
