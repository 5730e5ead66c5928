/*
 * Checks the text helpers in Format under fixed English and German locales: byte counts in a
 * file-size style with units of 1000, the number, unit, scale and decimals of a ByteReading and
 * its reuse for other counts, and singular and plural counts grouped by the locale. It also covers
 * paths shortened below a home folder, medium dates, relative activity times and the no-apps
 * message. One test lays that message out with QTextLayout at many widths, to check that
 * Format::wrappable lets a path break only where it cannot fit on a line. Tests that change the
 * default locale or HOME restore it through a scope guard.
 */
#include "app/toolkit/model/Format.h"

#include "app/toolkit/look/Fonts.h"
#include "support/PlainText.h"

#include <QFontMetricsF>
#include <QScopeGuard>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace brightnook {
namespace {

// Fixed locales keep the expected strings independent of the machine the tests run on.
const QLocale english(QLocale::English, QLocale::UnitedStates);
const QLocale german(QLocale::German, QLocale::Germany); // decimal comma, dot for grouping

// Zero and negative counts both read Zero KB. Units step by 1000: 1000 is 1 KB and 1'500'000 is
// 1.5 MB. 1499 shows no decimal, and INT64_MAX, about 9.22e18, reaches exabytes with two decimals.
// The German text differs only in its decimal comma.
TEST(Format, BytesInFileStyle) {
    struct Case {
        std::int64_t count;
        const char* english;
        const char* german;
    };
    const std::vector<Case> cases{
        {0, "Zero KB", "Zero KB"},
        {-5, "Zero KB", "Zero KB"},
        {1, "1 byte", "1 byte"},
        {999, "999 bytes", "999 bytes"},
        {1000, "1 KB", "1 KB"},
        {1499, "1 KB", "1 KB"},
        {999'999, "1 MB", "1 MB"}, // rounds up into the next unit
        {1'500'000, "1.5 MB", "1,5 MB"},
        {1'000'000'000, "1 GB", "1 GB"}, // no trailing zeros
        {1'500'000'000, "1.5 GB", "1,5 GB"},
        {1'234'567'890, "1.23 GB", "1,23 GB"},
        {2'000'000'000'000, "2 TB", "2 TB"},
        {INT64_MAX, "9.22 EB", "9,22 EB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Format::bytes(c.count, english), QString::fromUtf8(c.english)) << c.count;
        EXPECT_EQ(Format::bytes(c.count, german), QString::fromUtf8(c.german)) << c.count;
    }
}

// The number is count / scale written with the given decimals: 1'234'567'890 / 1e9 gives 1.23 with
// 2 decimals. 999'999 would read 1000 KB, so it rounds into MB with scale 1e6 instead of 1e3.
TEST(Format, ReadingKeepsScaleAndDecimalsAcrossLocales) {
    struct Case {
        std::int64_t count;
        const char* number;
        const char* unit;
        double scale;
        int decimals;
    };
    const std::vector<Case> cases{
        {0, "Zero", "KB", 1, 0}, // not a number: scale 1
        {1, "1", "byte", 1, 0},           {999, "999", "bytes", 1, 0},          {12'000, "12", "KB", 1e3, 0},
        {1'500'000, "1.5", "MB", 1e6, 1}, {1'500'000'000, "1.5", "GB", 1e9, 1}, {1'234'567'890, "1.23", "GB", 1e9, 2},
        {999'999, "1", "MB", 1e6, 0},
    };
    for (const Case& c : cases) {
        const Format::ByteReading inEnglish = Format::reading(c.count, english);
        EXPECT_EQ(inEnglish.number, QString::fromUtf8(c.number)) << c.count;
        EXPECT_EQ(inEnglish.unit, QString::fromUtf8(c.unit)) << c.count;
        EXPECT_DOUBLE_EQ(inEnglish.scale, c.scale) << c.count;
        EXPECT_EQ(inEnglish.decimals, c.decimals) << c.count;

        const Format::ByteReading inGerman = Format::reading(c.count, german);
        // Only the number, scale and decimals are compared in German; the number is the English
        // one with its dot swapped for a comma.
        EXPECT_EQ(inGerman.number, QString::fromUtf8(c.number).replace(QLatin1Char('.'), QLatin1Char(','))) << c.count;
        EXPECT_DOUBLE_EQ(inGerman.scale, inEnglish.scale) << c.count;
        EXPECT_EQ(inGerman.decimals, inEnglish.decimals) << c.count;
    }
}

// numberFor writes another count with this reading's scale and decimals. 750'000'000 / 1e9 = 0.75,
// which shows with one decimal as 0.8, and zero keeps its decimal as 0.0.
TEST(Format, ReadingWritesIntermediateValuesInTheFinalUnit) {
    const Format::ByteReading reading = Format::reading(1'500'000'000, english);
    EXPECT_EQ(reading.numberFor(750'000'000, english), QStringLiteral("0.8"));
    EXPECT_EQ(reading.numberFor(0, english), QStringLiteral("0.0"));
    EXPECT_EQ(reading.numberFor(1'500'000'000, german), QStringLiteral("1,5"));
    // No grouping, even for large values in the unit.
    const Format::ByteReading kilobytes = Format::reading(12'000, english);
    // With scale 1e3 and no decimals, 1'234'000 reads 1234, not 1,234.
    EXPECT_EQ(kilobytes.numberFor(1'234'000, english), QStringLiteral("1234"));
}

TEST(Format, CountsTakeTheSingularForExactlyOne) {
    EXPECT_EQ(Format::apps(1), QStringLiteral("1 app"));
    EXPECT_EQ(Format::apps(0), QStringLiteral("0 apps"));
    EXPECT_EQ(Format::apps(2), QStringLiteral("2 apps"));
    EXPECT_EQ(Format::files(1), QStringLiteral("1 file"));
    EXPECT_EQ(Format::files(12), QStringLiteral("12 files"));
    EXPECT_EQ(Format::leftovers(1), QStringLiteral("1 leftover"));
    EXPECT_EQ(Format::leftovers(0), QStringLiteral("0 leftovers"));
    // The running system is named where the wording names another.
    EXPECT_EQ(Format::heldUp(1), QStringLiteral("Linux held up 1 folder"));
    EXPECT_EQ(Format::heldUp(3), QStringLiteral("Linux held up 3 folders"));
}

// Counts of thousands are grouped as the locale groups them; the C locale,
// which groups nothing, has English stand in.
TEST(Format, CountsAreGroupedInTheLocale) {
    struct Case {
        std::int64_t count;
        const char* english;
        const char* german;
    };
    const std::vector<Case> cases{
        {0, "0", "0"},
        {999, "999", "999"},
        {1000, "1,000", "1.000"},
        {10'000, "10,000", "10.000"},
        {1'234'567, "1,234,567", "1.234.567"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Format::count(c.count, english), QString::fromUtf8(c.english)) << c.count;
        EXPECT_EQ(Format::count(c.count, german), QString::fromUtf8(c.german)) << c.count;
        EXPECT_EQ(Format::count(c.count, QLocale::c()), QString::fromUtf8(c.english)) << c.count;
    }

    // before holds the default locale at this point. The guard puts it back whenever the scope
    // ends, so later tests do not inherit German.
    const QLocale before;
    const auto restore = qScopeGuard([&] { QLocale::setDefault(before); });
    // files, apps, leftovers and heldUp take no locale argument and so read the default one. Under
    // both the C and the English default they group with commas.
    for (const QLocale& locale : {QLocale::c(), english}) {
        QLocale::setDefault(locale);
        EXPECT_EQ(Format::files(10'000), QStringLiteral("10,000 files"));
        EXPECT_EQ(Format::apps(1200), QStringLiteral("1,200 apps"));
        EXPECT_EQ(Format::leftovers(2500), QStringLiteral("2,500 leftovers"));
        EXPECT_EQ(Format::heldUp(1000), QStringLiteral("Linux held up 1,000 folders"));
    }
    // Switching to German then yields dot grouping, which shows the default is read on each call.
    QLocale::setDefault(german);
    EXPECT_EQ(Format::files(10'000), QStringLiteral("10.000 files"));
}

// Only paths strictly below the home become ~/... . The match respects folder boundaries:
// /home/anna/x begins with the text /home/ann but lies in another folder.
TEST(Format, PathShortensOnlyWhatLiesBelowHome) {
    struct Case {
        const char* path;
        const char* expected;
    };
    const std::vector<Case> cases{
        {"/home/ann/Music/x.mp3", "~/Music/x.mp3"},
        {"/home/ann/Music/", "~/Music"}, // one trailing slash goes
        {"/home/ann", "/home/ann"},      // the home folder itself stays written out
        {"/home/ann/", "/home/ann"},
        {"/home/anna/x", "/home/anna/x"}, // a sibling with the same first letters
        {"/etc/hosts", "/etc/hosts"},
        {"/", "/"},
    };
    for (const Case& c : cases) EXPECT_EQ(Format::path(c.path, "/home/ann"), QString::fromUtf8(c.expected)) << c.path;
    // A home written with a trailing slash behaves the same.
    EXPECT_EQ(Format::path("/home/ann/a", "/home/ann/"), QStringLiteral("~/a"));
}

// The same day is used for both locales: the US locale puts the month first with a comma, the UK
// one the day first, both with the three-letter month.
TEST(Format, MediumDateIsTheLongDateWithAShortMonthAndNoWeekday) {
    const QDate day(2024, 12, 15);
    EXPECT_EQ(Format::mediumDate(day, QLocale(QLocale::English, QLocale::UnitedStates)),
              QStringLiteral("Dec 15, 2024"));
    EXPECT_EQ(Format::mediumDate(day, QLocale(QLocale::English, QLocale::UnitedKingdom)),
              QStringLiteral("15 Dec 2024"));
}

// Comparisons go through test::plainText. In the wrapping test below, the paths are found in the
// message only in their Format::unbroken form, so the message as returned is not plain text.
TEST(Format, NoAppsFoundNamesTheFoldersLookedIn) {
    EXPECT_EQ(test::plainText(Format::noAppsFound({"/Applications", "/home/ann/Applications"}, "/home/ann")),
              QStringLiteral("No apps found in /Applications and ~/Applications. Only app bundles (folders named "
                             ".app) there and in the folders below, such as Utilities, are looked at; programs "
                             "installed with apt, Flatpak or Snap are not."));
    // Without a home of its own, the folders are written below the running
    // user's home (from HOME, wherever it lies): a sandbox's home is written
    // out, also when the sandbox lies in the home.
    const QByteArray keptHome = qgetenv("HOME");
    // HOME is saved here and restored by the guard, because each case below overwrites it.
    const auto restore = qScopeGuard([&] { qputenv("HOME", keptHome); });
    struct Case {
        const char* home;
        std::string sandboxHome;
        const char* expected;
    };
    const std::vector<Case> cases{
        {"/home/ann", "/tmp/box/home", "No apps found in ~/Applications and /tmp/box/home/Applications."},
        {"/tmp", "/srv/box/home", "No apps found in ~/Applications and /srv/box/home/Applications."},
        {"/tmp", "/tmp/box/home", "No apps found in ~/Applications and ~/box/home/Applications."},
    };
    for (const Case& c : cases) {
        qputenv("HOME", c.home);
        const QString text = test::plainText(
            Format::noAppsFound({std::string(c.home) + "/Applications", c.sandboxHome + "/Applications"}));
        // Only the start of the message is compared, since the same explanation as above follows
        // the folder list.
        EXPECT_TRUE(text.startsWith(QString::fromUtf8(c.expected))) << c.home << ": " << text.toStdString();
    }
}

// A path in running text goes to the next line as a whole; only a path
// wider than the line breaks, and then after one of its slashes, or after
// a hyphen of a folder name that is wider than the line on its own.
TEST(Format, PathsInRunningTextBreakOnlyWhenWiderThanTheLine) {
    // The last folder has hyphenated names wide enough to exceed the narrowest lines, which lets
    // the sweep below reach breaks at hyphens as well as at slashes.
    const std::vector<std::string> folders{"/Applications", "/home/ann/Applications", "/srv/tmp-box/my apps/Apps",
                                           "/srv/a folder with a long name/another-long-name/Applications"};
    const QString text = Format::noAppsFound(folders, "/home/ann");
    const QStringList paths{
        Format::unbroken(QStringLiteral("/Applications")), Format::unbroken(QStringLiteral("~/Applications")),
        Format::unbroken(QStringLiteral("/srv/tmp-box/my apps/Apps")),
        Format::unbroken(QStringLiteral("/srv/a folder with a long name/another-long-name/Applications"))};
    // The metrics come from the same font that is passed to wrappable and QTextLayout, so measured
    // widths match the laid-out ones.
    const QFont font = Fonts::system(13);
    const QFontMetricsF metrics(font);
    QList<qsizetype> starts;
    QList<qreal> widths; // of each path with what follows it up to the next space
    for (const QString& path : paths) {
        // Positions are taken in the unwrapped text. They also index the wrapped text, because the
        // loop below asserts that both have the same length.
        starts << text.indexOf(path);
        ASSERT_GE(starts.back(), 0) << path.toStdString();
        const qsizetype space = text.indexOf(QLatin1Char(' '), starts.back() + path.size());
        widths << metrics.horizontalAdvance(text.mid(starts.back(), space - starts.back()));
    }
    int broken = 0, atHyphens = 0;
    // Widths from 40 to 700 in steps of 3 sweep from lines narrower than any path to lines wide
    // enough for all of them. At each width the text is prepared by wrappable and laid out with
    // plain word wrap.
    for (int width = 40; width <= 700; width += 3) {
        const QString laid = Format::wrappable(text, font, width);
        ASSERT_EQ(laid.size(), text.size());
        QTextLayout layout(laid, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        QList<int> breaks;
        // Every line after the first starts at a break, and its start index is recorded.
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            if (line.textStart() > 0) breaks << line.textStart();
        }
        layout.endLayout();
        for (int at : breaks)
            for (int i = 0; i < paths.size(); ++i) {
                const qsizetype end = starts[i] + paths[i].size();
                // Only breaks strictly inside a path count; a break at the path's start means the
                // whole path moved to the next line.
                if (at <= starts[i] || at >= end) continue;
                const std::string shown = test::plainText(paths[i]).toStdString();
                // The +1 lets a path whose width is within one unit of the line still count as
                // wider than the line.
                EXPECT_GT(widths[i] + 1, width)
                    << "width " << width << ": a line starts inside " << shown << ", which fits";
                const std::string before = test::plainText(text.mid(starts[i], at - starts[i])).toStdString();
                ++broken;
                // A break right after a slash passes. Otherwise the character two places before
                // the new line must be a hyphen, and its folder name gets the width check below.
                if (text[at - 2] == QLatin1Char('/')) continue;
                EXPECT_EQ(text[at - 2], QLatin1Char('-'))
                    << "width " << width << ": " << shown << " breaks after " << before;
                // The folder name, with its slash, is wider than the line.
                const qsizetype from = std::max(starts[i], text.lastIndexOf(QLatin1Char('/'), at - 2) + 1);
                const qsizetype slash = text.indexOf(QLatin1Char('/'), at);
                const qsizetype to = slash < 0 || slash >= end ? end : slash + 1;
                EXPECT_GT(metrics.horizontalAdvance(text.mid(from, to - from)) + 1, width)
                    << "width " << width << ": " << shown << " breaks at a hyphen after " << before
                    << " though its folder name fits";
                ++atHyphens;
            }
    }
    EXPECT_GT(broken, 0);    // the long paths did break at the narrow widths
    EXPECT_GT(atHyphens, 0); // and their long folder names at their hyphens
}

TEST(Format, LastActivity) {
    // A fixed moment in UTC makes the wording independent of the real clock.
    const QDateTime now(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    EXPECT_EQ(Format::lastActivity(std::nullopt, now), QStringLiteral("No trace of activity"));
    struct Case {
        qint64 offset; // seconds from now
        const char* expected;
    };
    // Each offset is written in the largest unit holding at least one whole: 21 days reads 3 weeks
    // and 400 days reads 1 year. A future time is written as in 2 days.
    const std::vector<Case> cases{
        {-21 * 86400, "Last activity 3 weeks ago"}, {-86400, "Last activity 1 day ago"},
        {-2 * 3600, "Last activity 2 hours ago"},   {-400 * 86400, "Last activity 1 year ago"},
        {-45, "Last activity 45 seconds ago"},      {2 * 86400, "Last activity in 2 days"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Format::lastActivity(now.addSecs(c.offset), now), QString::fromUtf8(c.expected)) << c.offset;
}

} // namespace
} // namespace brightnook
