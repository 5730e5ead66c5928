// The screen flow shared by the three tools that remove things.
#pragma once

namespace brightnook {

// welcome → scanning → results → cleaning → done (and back to results).
enum class Phase { welcome, scanning, results, cleaning, done };

} // namespace brightnook
