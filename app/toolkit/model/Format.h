// How byte counts, counts of things, paths and dates are written on every screen.
#pragma once

#include <QDateTime>
#include <QFont>
#include <QLocale>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brightnook::Format {

// The parts of a byte count as the byte text shows it, so a figure can count
// up on screen while keeping its final unit.
struct ByteReading {
    QString number;   // the number part in the current locale ("1,5")
    QString unit;     // the unit alone ("GB")
    double scale = 1; // bytes per unit of `number`: a power of 1000
    int decimals = 0; // digits after the decimal separator of `number`

    // `bytes` ÷ scale in the current locale, exactly `decimals` fraction
    // digits, no grouping.
    QString numberFor(double bytes, const QLocale& locale = QLocale()) const;

    bool operator==(const ByteReading&) const = default;
};

// "Zero KB" below 1 byte, else the file-style byte text ("1 byte", "12 KB", "1.5 GB").
QString bytes(std::int64_t count, const QLocale& locale = QLocale());
ByteReading reading(std::int64_t count, const QLocale& locale = QLocale());

// A count of things in the locale's digits, grouped ("10,000"); English
// stands in for the C locale, which groups nothing.
QString count(std::int64_t count, const QLocale& locale = QLocale());

// The counts below write their number as count() does.
QString apps(std::int64_t count);      // "1 app" / "%1 apps"
QString files(std::int64_t count);     // "1 file" / "%1 files"
QString leftovers(std::int64_t count); // "1 leftover" / "%1 leftovers"
QString heldUp(std::int64_t count);    // "<system> held up 1 folder" / "... %1 folders"

// Names joined the way the current locale lists them (in English: A, B, and C).
QString listed(const QStringList& names);

// The path with the home folder shown as "~" for paths below it. The raw
// bytes are decoded for display only.
QString path(const std::string& path);
QString path(const std::string& path, const std::string& home);

// "No trace of activity", or "Last activity %1" with a relative date ("3 weeks ago").
QString lastActivity(const std::optional<QDateTime>& date);
QString lastActivity(const std::optional<QDateTime>& date, const QDateTime& now);
// The relative description alone: "3 weeks ago", "in 2 days".
QString relativeDate(const QDateTime& date, const QDateTime& now);

// A day in the locale's medium style: its long form with the month
// abbreviated and no weekday ("Dec 15, 2024").
QString mediumDate(const QDate& date, const QLocale& locale = QLocale());

// A path for a line of running text: it wraps as one word, never at one of
// its slashes, hyphens or spaces, unless it is wider than the line (see
// wrappable()).
QString unbroken(const QString& path);

// `text` as it wraps at lines `width` points wide in `font`: each path in it
// (written by unbroken()) that is wider than a line may break after its
// slashes, and a part between two slashes that is still wider than a line
// after its hyphens too; the others stay whole. The text keeps its length.
QString wrappable(const QString& text, const QFont& font, qreal width);

// What a scan that found no app says: the folders it looked in, each
// unbroken, and that only app bundles there count. The folders are written
// as path() writes them: below the running user's home folder (also when
// the engines look into a sandbox), or below `home`.
QString noAppsFound(const std::vector<std::string>& folders);
QString noAppsFound(const std::vector<std::string>& folders, const std::string& home);

} // namespace brightnook::Format
