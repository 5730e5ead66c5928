// How the Uninstaller's list is narrowed and ordered: the filter chips, the
// sort orders, and the rules that apply them to the reports of a scan.
#pragma once

#include "core/inventory/Catalog.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace brightnook {

enum class AppFilter { all, dormant, large, withLeftovers, intelOnly };
inline constexpr std::array<AppFilter, 5> allAppFilters{AppFilter::all, AppFilter::dormant, AppFilter::large,
                                                        AppFilter::withLeftovers, AppFilter::intelOnly};

enum class AppSort { size, name, lastActivity };
inline constexpr std::array<AppSort, 3> allAppSorts{AppSort::size, AppSort::name, AppSort::lastActivity};

namespace AppListing {

// Seconds without activity after which an app counts as dormant (180 days).
inline constexpr double dormantAfter = 15'552'000;
// Total size from which an app counts as large (1 GiB).
inline constexpr std::int64_t largeFrom = 1'073'741'824;
// Leftover size from which an app counts as having leftovers (1 MiB).
inline constexpr std::int64_t leftoversFrom = 1'048'576;

// The case name ("withLeftovers"), and the label the chip or menu shows.
std::string_view rawValue(AppFilter filter);
std::string_view rawValue(AppSort sort);
QString label(AppFilter filter);
QString label(AppSort sort);

// Whether a report passes the filter at `now` (seconds since 1970). An app
// without any known activity is never dormant.
bool passes(const AppReport& report, AppFilter filter, std::int64_t now);

// Whether the app's name or bundle identifier contains `search`, ignoring
// case. An empty search matches everything; the text is used as typed.
bool matches(const AppReport& report, const QString& search);

// Sorts stably: size descending; name ascending in the file manager's order;
// last activity ascending with unknown activity last.
void sort(std::vector<AppReport>& reports, AppSort order, std::int64_t now);

// Filter, then search, then stable sort, over the reports in scan order.
std::vector<AppReport> visible(const std::vector<AppReport>& reports, AppFilter filter, const QString& search,
                               AppSort order, std::int64_t now);

} // namespace AppListing
} // namespace brightnook
