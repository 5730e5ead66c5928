/*
 * Implements the Uninstaller list's filtering and ordering as free functions. rawValue and label
 * give each filter and sort a fixed case name and a translated label. passes and matches test one
 * report, and sort reorders a vector in place. visible chains them: it copies the reports that
 * pass both tests, then sorts the copy, so the caller's vector is left as it was.
 */
#include "app/uninstaller/AppListing.h"

#include "core/platform/Unicode.h"

#include <QCoreApplication>

#include <algorithm>
#include <limits>

namespace brightnook::AppListing {
namespace {

// The namespace has no QObject, so this helper translates under the "AppListing" context.
QString tr(const char* text) { return QCoreApplication::translate("AppListing", text); }

} // namespace

std::string_view rawValue(AppFilter filter) {
    switch (filter) {
        case AppFilter::all:
            return "all";
        case AppFilter::dormant:
            return "dormant";
        case AppFilter::large:
            return "large";
        case AppFilter::withLeftovers:
            return "withLeftovers";
        case AppFilter::intelOnly:
            return "intelOnly";
    }
    // A value outside the enum gets the same name as the first case.
    return "all";
}

std::string_view rawValue(AppSort sort) {
    switch (sort) {
        case AppSort::size:
            return "size";
        case AppSort::name:
            return "name";
        case AppSort::lastActivity:
            return "lastActivity";
    }
    // A value outside the enum falls back to the first sort's name.
    return "size";
}

QString label(AppFilter filter) {
    switch (filter) {
        case AppFilter::all:
            return tr("All");
        case AppFilter::dormant:
            return tr("Dormant");
        case AppFilter::large:
            return tr("Large");
        case AppFilter::withLeftovers:
            return tr("With leftovers");
        case AppFilter::intelOnly:
            return tr("Intel only");
    }
    return {};
}

QString label(AppSort sort) {
    switch (sort) {
        case AppSort::size:
            return tr("Size");
        case AppSort::name:
            return tr("Name");
        case AppSort::lastActivity:
            return tr("Last activity");
    }
    return {};
}

bool passes(const AppReport& report, AppFilter filter, std::int64_t now) {
    switch (filter) {
        case AppFilter::all:
            return true;
        case AppFilter::dormant: {
            const auto last = report.lastActivity(now);
            // The comparison is done in doubles because dormantAfter is a double, and it is
            // strict. Activity exactly 15,552,000 seconds before now is not dormant, and one
            // second earlier is.
            return last && static_cast<double>(*last) < static_cast<double>(now) - dormantAfter;
        }
        case AppFilter::large:
            // The bound is inclusive, so an app of exactly 1,073,741,824 bytes counts as large.
            return report.totalSize() >= largeFrom;
        case AppFilter::withLeftovers:
            return report.leftoversSize() >= leftoversFrom;
        case AppFilter::intelOnly:
            return report.app.isIntelOnly();
    }
    return true;
}

bool matches(const AppReport& report, const QString& search) {
    if (search.isEmpty()) return true;
    // Both strings are converted from std::string on every call; either one matching is enough.
    return QString::fromStdString(report.app.name).contains(search, Qt::CaseInsensitive) ||
        QString::fromStdString(report.app.bundleID).contains(search, Qt::CaseInsensitive);
}

void sort(std::vector<AppReport>& reports, AppSort order, std::int64_t now) {
    switch (order) {
        case AppSort::size:
            std::stable_sort(reports.begin(), reports.end(),
                             [](const AppReport& a, const AppReport& b) { return a.totalSize() > b.totalSize(); });
            return;
        case AppSort::name:
            std::stable_sort(reports.begin(), reports.end(), [](const AppReport& a, const AppReport& b) {
                return platform::naturalCompare(a.app.name, b.app.name) < 0;
            });
            return;
        case AppSort::lastActivity: {
            // Each date is worked out once; unknown activity counts as the far future.
            std::vector<std::pair<std::int64_t, std::size_t>> keys;
            keys.reserve(reports.size());
            for (std::size_t i = 0; i < reports.size(); ++i)
                keys.emplace_back(reports[i].lastActivity(now).value_or(std::numeric_limits<std::int64_t>::max()), i);
            std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            std::vector<AppReport> sorted;
            sorted.reserve(reports.size());
            // Each index appears once, so every report is moved exactly once before the old vector
            // is replaced.
            for (const auto& key : keys) sorted.push_back(std::move(reports[key.second]));
            reports = std::move(sorted);
            return;
        }
    }
}

std::vector<AppReport> visible(const std::vector<AppReport>& reports, AppFilter filter, const QString& search,
                               AppSort order, std::int64_t now) {
    std::vector<AppReport> kept;
    for (const AppReport& report : reports)
        if (passes(report, filter, now) && matches(report, search)) kept.push_back(report);
    // Sorting after filtering orders only the reports that were kept.
    sort(kept, order, now);
    return kept;
}

} // namespace brightnook::AppListing
