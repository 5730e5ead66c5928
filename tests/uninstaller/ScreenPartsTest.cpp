/*
 * Unit checks for the Uninstaller screen's parts, driven through static helpers or a widget built
 * on its own: LeftoverList's folder text, notes and category groups, SizeBar's leftover width,
 * NameLabel's line fitting, and an AppRow laid out at a fixed width. No window or model is
 * involved.
 */
#include "app/uninstaller/AppRow.h"
#include "app/uninstaller/InspectorView.h"
#include "app/uninstaller/LeftoverList.h"

#include <QLayout>

#include <gtest/gtest.h>

namespace brightnook {
namespace {

TEST(LeftoverRows, FolderTextAndNotes) {
    const std::string home = "/home/ada";
    struct Folder {
        std::string path;
        QString shown;
    };
    // The home becomes ~ only when the path starts with it followed by a slash, so /srv/home/ada
    // and /home/adam keep their full folder.
    const Folder folders[] = {
        {"/home/ada/Library/Caches/x", QStringLiteral("~/Library/Caches/")},
        {"/home/ada/x", QStringLiteral("~/")},
        {"/Library/LaunchDaemons/x.plist", QStringLiteral("/Library/LaunchDaemons/")},
        {"/srv/home/ada/x", QStringLiteral("/srv/home/ada/")}, // the home path further in stays
        {"/home/adam/x", QStringLiteral("/home/adam/")},       // a longer name is not the home
    };
    // Only the folder is shown, up to and including its last slash; the file name is dropped.
    for (const Folder& f : folders) EXPECT_EQ(LeftoverList::folderText(f.path, home), f.shown) << f.path;

    // Three sharing apps are listed with commas and a final "and" in the note.
    Leftover shared("/a", LeftoverCategory::caches, MatchConfidence::exact, {"Alpha", "Beta", "Gamma"});
    Leftover related("/b", LeftoverCategory::caches, MatchConfidence::related);
    Leftover own("/c", LeftoverCategory::caches, MatchConfidence::name);
    EXPECT_EQ(LeftoverList::note(shared), QStringLiteral("Also used by Alpha, Beta, and Gamma"));
    EXPECT_EQ(LeftoverList::note(related), QStringLiteral("Worth checking: it may be shared"));
    EXPECT_TRUE(LeftoverList::note(own).isEmpty());
    // A row carries a note exactly when its item is not chosen by default.
    for (const Leftover* item : {&shared, &related, &own})
        EXPECT_EQ(LeftoverList::note(*item).isEmpty(), item->isSelectedByDefault()) << item->url;
}

TEST(LeftoverGroups, CategoriesInOrderLargestFirst) {
    AppReport report;
    auto add = [&](std::string url, LeftoverCategory category, std::int64_t size, MatchConfidence confidence) {
        Leftover item(std::move(url), category, confidence);
        item.size = size;
        report.leftovers.push_back(item);
    };
    add("/l/1", LeftoverCategory::logs, 5, MatchConfidence::exact);
    add("/c/1", LeftoverCategory::caches, 5, MatchConfidence::exact);
    add("/c/2", LeftoverCategory::caches, 9, MatchConfidence::exact);
    add("/c/3", LeftoverCategory::caches, 5, MatchConfidence::exact);
    add("/i/1", LeftoverCategory::installed, 1, MatchConfidence::related);
    // Groups come out caches, logs, installed although logs was added first, so group order
    // follows the category, not insertion; within caches the size 9 item leads and the two size 5
    // items keep their insertion order, /c/1 then /c/3.
    const auto groups = LeftoverList::groupsOf(report);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].category, LeftoverCategory::caches);
    EXPECT_EQ(groups[1].category, LeftoverCategory::logs);
    EXPECT_EQ(groups[2].category, LeftoverCategory::installed);
    std::vector<std::string> caches;
    for (const Leftover& item : groups[0].items) caches.push_back(item.url);
    EXPECT_EQ(caches, (std::vector<std::string>{"/c/2", "/c/1", "/c/3"}));
    // Of these two groups, only installed is expected to open by itself.
    EXPECT_FALSE(LeftoverList::opensItself(groups[0]));
    EXPECT_TRUE(LeftoverList::opensItself(groups[2]));
}

TEST(InspectorParts, SizeBar) {
    struct Case {
        std::int64_t app, leftovers;
        double width;
    };
    // Out of 300 points: 100 of 200 bytes gives 150, all leftovers give 300, a one-byte share of a
    // billion is raised to the 4-point minimum, and no leftovers give 0 even when the app is also
    // 0.
    const Case cases[] = {
        {100, 0, 0},                            // no leftovers: no highlight part
        {0, 0, 0},       {1'000'000'000, 1, 4}, // tiny leftovers still show 4 points
        {100, 100, 150}, {0, 10, 300},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(SizeBar::leftoversWidth(300, c.app, c.leftovers), c.width) << c.app << "/" << c.leftovers;
}

// Odd names keep to their lines: one line in a row, at most two in the
// inspector, a line feed shown as a space, the rest cut short with an ellipsis.
TEST(NameLabels, OddNamesKeepToTheirLines) {
    // Each of \n, \r and \t becomes one space, so \r\t gives two.
    EXPECT_EQ(NameLabel::oneLine(QStringLiteral("Line\nFeed\r\tApp")), QStringLiteral("Line Feed  App"));
    const QString ellipsis = QStringLiteral("\u2026");
    const QString longName = QStringLiteral("An Extraordinarily Long Application Name That Keeps Going And Going");
    const QString oneWord = QString(80, QLatin1Char('W'));
    struct Case {
        QString name;
        int lines;
        qsizetype shown;
        bool cut;
    };
    const Case cases[] = {
        {QStringLiteral("Short"), 1, 1, false},
        {QStringLiteral("Short"), 2, 1, false},
        {longName, 1, 1, true},
        {longName, 2, 2, true},
        {oneWord, 2, 2, true},
    };
    // lines is the most a label may use; oneWord, with no space to break at, still fills two lines
    // and ends in the ellipsis.
    for (const Case& c : cases) {
        NameLabel label(QFont(), Qt::white, c.lines);
        label.setName(c.name);
        // Every shown line must fit in 160 points, and the label's height passes one line spacing
        // exactly when it shows more than one line.
        const QStringList lines = label.shownLines(160);
        EXPECT_EQ(lines.size(), c.shown) << c.name.toStdString() << " " << c.lines;
        EXPECT_EQ(lines.last().endsWith(ellipsis), c.cut) << c.name.toStdString();
        for (const QString& line : lines)
            EXPECT_LE(QFontMetrics(label.font()).horizontalAdvance(line), 160) << line.toStdString();
        EXPECT_EQ(label.heightForWidth(160) > QFontMetrics(label.font()).lineSpacing(), c.shown > 1);
    }

    // In a row, the name gives way to the sizes.
    AppReport report;
    report.app.url = "/Applications/Long.app";
    // Three times the long name, so it cannot fit beside the sizes in a 480-wide row.
    report.app.name = longName.repeated(3).toStdString();
    report.appSize = 123'456'789;
    report.leftovers = {Leftover("/x", LeftoverCategory::caches, MatchConfidence::exact)};
    report.leftovers[0].size = 5'000'000;
    AppRow row(report, Theme::violet());
    row.resize(480, row.sizeHint().height());
    row.show();
    // Activating the layout places the children at once, so their geometry can be read without a
    // turn of the event loop.
    row.layout()->activate();
    // The name must end before the size label starts, and both size labels must stay within the
    // row's width.
    EXPECT_LT(row.nameLabel().geometry().right(), row.sizeLabel().geometry().left());
    EXPECT_LE(row.sizeLabel().geometry().right(), row.width());
    EXPECT_LE(row.leftoversLabel().geometry().right(), row.width());
}

TEST(LeftoverRows, TheRevealButtonSaysWhereItShows) {
    EXPECT_EQ(LeftoverList::revealHelp(), QStringLiteral("Show in file manager"));
}

} // namespace
} // namespace brightnook
