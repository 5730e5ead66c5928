#include "app/toolkit/model/Format.h"

#include "core/foundation/SystemPaths.h"
#include "core/platform/SystemInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFontMetricsF>
#include <QRegularExpression>

#include <array>
#include <cmath>

namespace brightnook::Format {
namespace {

QString tr(const char* text) { return QCoreApplication::translate("Format", text); }

QLocale withoutGrouping(const QLocale& locale) {
    QLocale copy = locale;
    copy.setNumberOptions(copy.numberOptions() | QLocale::OmitGroupSeparator);
    return copy;
}

// The number and unit of a byte count in file style: decimal units of 1000,
// whole bytes and kilobytes, one fraction digit for megabytes and two from
// gigabytes on, trailing zeros dropped.
struct Pieces {
    QString number;
    QString unit;
};

QString trimmedFraction(QString text, const QLocale& locale) {
    const QString point = locale.decimalPoint();
    const qsizetype at = text.indexOf(point);
    if (at < 0) return text;
    qsizetype end = text.size();
    const QString zero = locale.zeroDigit();
    while (end > at + point.size() && text.mid(end - zero.size(), zero.size()) == zero) end -= zero.size();
    if (end == at + point.size()) end = at;
    text.truncate(end);
    return text;
}

Pieces fileStyle(std::int64_t count, const QLocale& locale) {
    const QLocale numbers = withoutGrouping(locale);
    if (count < 1) return {tr("Zero"), tr("KB")};
    if (count < 1000) return {numbers.toString(static_cast<qlonglong>(count)), count == 1 ? tr("byte") : tr("bytes")};

    static const std::array<const char*, 7> units{"bytes", "KB", "MB", "GB", "TB", "PB", "EB"};
    const double magnitude = static_cast<double>(count);
    std::size_t unit = 1;
    while (unit + 1 < units.size() && magnitude >= std::pow(1000.0, static_cast<double>(unit + 1))) ++unit;
    for (;;) {
        const int decimals = unit == 1 ? 0 : unit == 2 ? 1 : 2;
        const double value = magnitude / std::pow(1000.0, static_cast<double>(unit));
        const double factor = std::pow(10.0, decimals);
        const double rounded = std::round(value * factor) / factor;
        // 999,999 bytes round to 1000 KB: that is 1 MB.
        if (rounded >= 1000.0 && unit + 1 < units.size()) {
            ++unit;
            continue;
        }
        return {trimmedFraction(numbers.toString(rounded, 'f', decimals), locale), tr(units[unit])};
    }
}

QString decodedPath(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

// The C locale writes names and numbers bare; English stands in for it.
QLocale orEnglish(const QLocale& locale) {
    return locale.language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : locale;
}

QString counted(std::int64_t count, const char* one, const char* many) {
    return count == 1 ? tr(one) : tr(many).arg(Format::count(count));
}

} // namespace

QString ByteReading::numberFor(double bytes, const QLocale& locale) const {
    return withoutGrouping(locale).toString(bytes / scale, 'f', decimals);
}

QString bytes(std::int64_t count, const QLocale& locale) {
    if (count < 1) return tr("Zero KB");
    const Pieces pieces = fileStyle(count, locale);
    return pieces.number + QLatin1Char(' ') + pieces.unit;
}

ByteReading reading(std::int64_t count, const QLocale& locale) {
    const Pieces pieces = fileStyle(count, locale);
    ByteReading result;
    result.number = pieces.number;
    result.unit = pieces.unit;

    QString separator = locale.decimalPoint();
    if (separator.isEmpty()) separator = QStringLiteral(".");
    const QStringList parts = pieces.number.split(separator);
    bool ok = false;
    const double value = parts.join(QLatin1Char('.')).toDouble(&ok);
    double exponent = 0;
    if (ok && value > 0) exponent = std::round(std::log(static_cast<double>(count) / value) / 6.907755278982137);
    result.scale = std::pow(1000.0, exponent);
    result.decimals = parts.size() > 1 ? static_cast<int>(parts[1].size()) : 0;
    return result;
}

QString count(std::int64_t count, const QLocale& locale) {
    return orEnglish(locale).toString(static_cast<qlonglong>(count));
}

QString apps(std::int64_t count) { return counted(count, "1 app", "%1 apps"); }
QString files(std::int64_t count) { return counted(count, "1 file", "%1 files"); }
QString leftovers(std::int64_t count) { return counted(count, "1 leftover", "%1 leftovers"); }

QString heldUp(std::int64_t count) {
    // The key names the system the wording was written for; the running one is put in its place.
    QString text = counted(count, "macOS held up 1 folder", "macOS held up %1 folders");
    return text.replace(QLatin1String("macOS"), QString::fromStdString(platform::systemName()));
}

QString listed(const QStringList& names) {
    // The C locale lists without a conjunction.
    return orEnglish(QLocale()).createSeparatedList(names);
}

QString path(const std::string& path) { return Format::path(path, QDir::homePath().toStdString()); }

QString path(const std::string& path, const std::string& home) {
    const std::string full = trimmingSuffix(path, "/");
    const std::string prefix = trimmingSuffix(home, "/") + "/";
    // Only what lies below the home folder is shortened; the home folder
    // itself and siblings sharing its first letters stay written out.
    if (full.size() > prefix.size() - 1 && full.compare(0, prefix.size(), prefix) == 0)
        return QLatin1Char('~') + decodedPath(full.substr(prefix.size() - 1));
    return decodedPath(full);
}

QString lastActivity(const std::optional<QDateTime>& date) { return lastActivity(date, QDateTime::currentDateTime()); }

QString lastActivity(const std::optional<QDateTime>& date, const QDateTime& now) {
    if (!date || !date->isValid()) return tr("No trace of activity");
    return tr("Last activity %1").arg(relativeDate(*date, now));
}

QString relativeDate(const QDateTime& date, const QDateTime& now) {
    const qint64 difference = now.secsTo(date);
    const bool future = difference > 0;
    const qint64 seconds = difference < 0 ? -difference : difference;
    constexpr qint64 minute = 60, hour = 3600, day = 86400;
    struct Unit {
        qint64 length;
        const char* one;
        const char* many;
    };
    static const std::array<Unit, 7> table{{
        {365 * day, "1 year", "%1 years"},
        {30 * day, "1 month", "%1 months"},
        {7 * day, "1 week", "%1 weeks"},
        {day, "1 day", "%1 days"},
        {hour, "1 hour", "%1 hours"},
        {minute, "1 minute", "%1 minutes"},
        {1, "1 second", "%1 seconds"},
    }};
    QString amount = tr("%1 seconds").arg(0);
    for (const Unit& unit : table) {
        if (seconds >= unit.length) {
            amount = counted(seconds / unit.length, unit.one, unit.many);
            break;
        }
    }
    return future ? tr("in %1").arg(amount) : tr("%1 ago").arg(amount);
}

QString mediumDate(const QDate& date, const QLocale& locale) {
    QString format = locale.dateFormat(QLocale::LongFormat);
    format.replace(QRegularExpression(QStringLiteral("d{3,4}[,.]?\\s*")), QString());
    format.replace(QRegularExpression(QStringLiteral("M{4}")), QStringLiteral("MMM"));
    return locale.toString(date, format.trimmed());
}

QString unbroken(const QString& path) {
    // A word joiner after each place where a line may otherwise break;
    // spaces inside the path do not break.
    constexpr QChar joiner(0x2060), space(0x00A0);
    QString text;
    text.reserve(path.size() * 2);
    for (const QChar c : path) {
        if (c == QLatin1Char(' ')) {
            text += space;
            continue;
        }
        text += c;
        if (c == QLatin1Char('/') || c == QLatin1Char('-')) text += joiner;
    }
    return text;
}

QString wrappable(const QString& text, const QFont& font, qreal width) {
    // A line may break at a space anyway: the pieces between are measured.
    // A path breaks after a slash where unbroken() put a word joiner, and
    // a zero-width space there lets it; a folder name that is wider than
    // the line on its own breaks after its hyphens the same way, rather
    // than anywhere.
    constexpr QChar joiner(0x2060), opening(0x200B);
    const QFontMetricsF metrics(font);
    const auto breaks = [](QChar c) {
        return c == QLatin1Char(' ') || c == QLatin1Char('\n') || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator;
    };
    QString result = text;
    qsizetype start = 0;
    while (start < result.size()) {
        qsizetype end = start;
        while (end < result.size() && !breaks(result[end])) ++end;
        // A point to spare: a line lays a piece out a little wider than it
        // measures alone.
        const QString piece = result.mid(start, end - start);
        if (piece.contains(joiner) && metrics.horizontalAdvance(piece) + 1 > width) {
            const auto open = [&](qsizetype from, qsizetype to, QChar after) {
                for (qsizetype i = from + 1; i < to; ++i)
                    if (result[i] == joiner && result[i - 1] == after) result[i] = opening;
            };
            open(start, end, QLatin1Char('/'));
            qsizetype part = start;
            for (qsizetype i = start; i <= end; ++i) {
                if (i < end && result[i] != opening) continue;
                if (metrics.horizontalAdvance(result.mid(part, i - part)) + 1 > width) open(part, i, QLatin1Char('-'));
                part = i + 1;
            }
        }
        start = end + 1;
    }
    return result;
}

QString noAppsFound(const std::vector<std::string>& folders) {
    return noAppsFound(folders, QDir::homePath().toStdString());
}

QString noAppsFound(const std::vector<std::string>& folders, const std::string& home) {
    QStringList shown;
    for (const std::string& folder : folders) shown << unbroken(path(folder, home));
    return tr("No apps found in %1. Only app bundles (folders named .app) there and in the folders below, such as "
              "Utilities, are looked at; programs installed with apt, Flatpak or Snap are not.")
        .arg(listed(shown));
}

} // namespace brightnook::Format
