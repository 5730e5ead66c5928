// The main road: find every installed application, what each leaves behind,
// measure both, and hand back one report per application.
#pragma once

#include "core/foundation/SystemPaths.h"
#include "core/inventory/InstalledApp.h"
#include "core/inventory/Leftover.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace brightnook {

struct AppReport {
    InstalledApp app;
    std::int64_t appSize = 0;        // allocated bytes of the bundle
    std::vector<Leftover> leftovers; // measured, ordered by clean path

    bool operator==(const AppReport&) const = default;

    const std::string& id() const { return app.url; }
    std::int64_t leftoversSize() const;
    std::int64_t totalSize() const { return appSize + leftoversSize(); }
    // The latest of the app's last use and its leftovers' modification dates,
    // leaving out dates later than `now` (seconds since 1970); absent when
    // nothing is left.
    std::optional<std::int64_t> lastActivity(std::int64_t now) const;
    std::optional<std::int64_t> lastActivity() const;
};

namespace Catalog {

// Called after each report is made, with its application, the number of
// reports made so far (1, 2, ... n, in order, never concurrently) and n.
using Progress = std::function<void(const InstalledApp& app, int done, int total)>;

// Blocks until every report is made; never fails. Applications whose bundle
// identifier is in `excluding` take no part. The reports come back sorted by
// name. The held-up list is emptied first and, at the end, appended to the
// scan log when anything was held up.
std::vector<AppReport> scan(const SystemPaths& paths, const std::set<std::string>& excluding, const Progress& progress);

// Applications measured at once.
inline constexpr int measuringWidth = 8;

} // namespace Catalog
} // namespace brightnook
