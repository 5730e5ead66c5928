/*
 * Checks the disk map's info bar against a model mapped from the fixture's folder tree. The first
 * test steps focus, selection and hover through a table of cases. It compares the static
 * MapInfoBar::content with the expected name, size, file count, symbol, crumbs and button flags.
 * It then checks that one bar, built before the loop, shows the same after each change, and that
 * its crumbs and buttons act back on the model. The other two tests show the bar at set widths: a
 * deep path's crumb row must scroll to its end, and the enter and reveal buttons must keep their
 * full size.
 */
#include "app/diskmap/MapInfoBar.h"

#include "MapFixture.h"

#include "app/diskmap/CrumbButton.h"
#include "app/toolkit/look/Theme.h"
#include "app/toolkit/model/Format.h"
#include "app/toolkit/widgets/Buttons.h"
#include "app/toolkit/widgets/SidewaysScroll.h"
#include "support/Polling.h"

#include <QAbstractButton>
#include <QLabel>
#include <QScrollBar>

namespace brightnook {
namespace {

using Kind = DiskNode::Kind;

class MapInfoBarTest : public test::MapFixture {};

TEST_F(MapInfoBarTest, TellsWhatIsPointedAtOrPicked) {
    // A volume twice the walked size, so the map holds unseen space too.
    auto probe = mapped();
    // The sandbox home becomes the only volume, and a second model pointed at targets()[1] walks
    // it; the probe model exists only to learn the walked size.
    volumes = {{temp / "home", "Sandbox", false, false, 0, ""}};
    // Used space is twice what the walk counts, so the rest of the volume turns into a child of
    // the root of kind unseen.
    used = probe->tree()->size * 2;
    auto model = makeModel();
    model->setTarget(model->targets()[1]);
    model->start();
    ASSERT_TRUE(waitUntilIdle(*model));
    const auto root = model->tree();
    const auto docs = node(*model, "docs");
    const auto notes = node(*model, "docs/deep/er/notes.pdf");
    const auto film = node(*model, "media/film.mkv");
    const auto unseen = childOfKind(*root, Kind::unseen);
    // The smallFiles child of docs is where the four two-byte note files are gathered; the "small
    // files picked" case expects the name "4 small files".
    const auto small = childOfKind(*docs, Kind::smallFiles);
    ASSERT_TRUE(docs && notes && film && unseen && small);

    // focus goes to zoomInto, selected to select and hovered to setHovered; files, enter and
    // reveal say whether the file count and the two buttons should show.
    struct Case {
        const char* what;
        std::shared_ptr<DiskNode> focus, selected, hovered;
        QString name;
        bool files; // a file count is shown
        QString symbol;
        QStringList crumbs;
        bool enter, reveal;
    };
    const QString unseenName = QStringLiteral("Space Linux keeps to itself");
    // Crumbs run from the focus down to the shown node's parent: notes.pdf under the root gives
    // Sandbox, docs, deep, er, but under docs only docs, deep, er. A node outside the focus gets
    // none. Unseen space offers no reveal.
    const Case cases[] = {
        {"nothing", root, nullptr, nullptr, "", false, "", {}, false, false},
        {"the focus picked", root, root, nullptr, "Sandbox", true, "", {}, false, true},
        {"a folder picked", root, docs, nullptr, "docs", true, "", {"Sandbox"}, true, true},
        {"a file picked", root, film, nullptr, "film.mkv", false, "", {"Sandbox", "media"}, false, true},
        {"three levels down",
         root,
         notes,
         nullptr,
         "notes.pdf",
         false,
         "",
         {"Sandbox", "docs", "deep", "er"},
         false,
         true},
        {"unseen space picked", root, unseen, nullptr, unseenName, false, "eye.slash.fill", {"Sandbox"}, false, false},
        {"small files picked",
         root,
         small,
         nullptr,
         "4 small files",
         false,
         "square.grid.3x3.fill",
         {"Sandbox", "docs"},
         false,
         true},
        {"hovering hides the buttons", root, docs, film, "film.mkv", false, "", {"Sandbox", "media"}, false, false},
        {"picked outside the focus", node(*model, "media"), docs, nullptr, "docs", true, "", {}, true, true},
        {"crumbs start at the focus",
         docs,
         notes,
         nullptr,
         "notes.pdf",
         false,
         "",
         {"docs", "deep", "er"},
         false,
         true},
    };

    // Built once, before any case, so each visibility check proves the bar follows changes the
    // model makes after it exists.
    MapInfoBar bar(*model, Theme::cosmos());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        model->zoomInto(c.focus);
        model->select(c.selected);
        model->setHovered(c.hovered);
        const MapInfoBar::Content content = MapInfoBar::content(*model);
        // Hover wins over selection: in "hovering hides the buttons" film.mkv is shown while docs
        // stays picked, and both buttons hide.
        const std::shared_ptr<DiskNode> shown = c.hovered ? c.hovered : c.selected;
        EXPECT_EQ(content.node, shown);
        EXPECT_EQ(content.name, c.name);
        EXPECT_EQ(content.size, shown ? Format::bytes(shown->size) : QString());
        EXPECT_EQ(content.files, c.files ? Format::files(shown->fileCount) : QString());
        EXPECT_EQ(content.symbol, c.symbol);
        EXPECT_EQ(content.crumbNames, c.crumbs);
        EXPECT_EQ(content.showsEnter, c.enter);
        EXPECT_EQ(content.showsReveal, c.reveal);

        // The bar shows the same.
        EXPECT_EQ(bar.hintLabel().isVisibleTo(&bar), shown == nullptr);
        EXPECT_EQ(bar.enterButton().isVisibleTo(&bar), c.enter);
        EXPECT_EQ(bar.revealButton().isVisibleTo(&bar), c.reveal);
        EXPECT_EQ(bar.crumbButtons().size(), c.crumbs.size());
        if (shown) {
            EXPECT_EQ(bar.sizeLabel().text(), content.size);
        }
    }
    // After the loop the bar reflects the last case, but the hint and button texts do not depend
    // on it.
    EXPECT_EQ(bar.hintLabel().text(),
              "Point at the map to see what is there. Click to pick, double-click to open in the file manager.");
    EXPECT_EQ(bar.revealButton().text(), "Show in file manager");

    // A crumb picks its folder; the buttons act on the picked node.
    model->zoomInto(root);
    model->setHovered(nullptr);
    model->select(notes);
    QList<QAbstractButton*> crumbs = bar.crumbButtons();
    ASSERT_EQ(crumbs.size(), 4);
    crumbs[1]->click();
    EXPECT_EQ(model->selected(), docs);
    // Enter zooms into the picked folder, here docs, which the crumb click just selected.
    bar.enterButton().click();
    EXPECT_EQ(model->focus(), docs);
    // Reveal reports the picked node's path with selectItem false through the fixture's reveal
    // hook.
    bar.revealButton().click();
    ASSERT_EQ(revealed.size(), 1u);
    EXPECT_EQ(revealed[0], std::make_pair(docs->path(), false));
}

// At 560 the four crumbs fit without widening the bar; at 420 the row overflows, and the scroll
// bar is polled until it rests at its maximum, keeping the folders nearest the item in view.
TEST_F(MapInfoBarTest, ADeepPathShowsItsEndWithoutWideningTheBar) {
    auto model = mapped();
    MapInfoBar bar(*model, Theme::cosmos());
    bar.resize(560, MapInfoBar::barHeight);
    bar.show();
    model->select(node(*model, "docs/deep/er/notes.pdf"));
    ASSERT_EQ(bar.crumbButtons().size(), 4);
    EXPECT_LE(bar.minimumSizeHint().width(), 560);
    QScrollBar* row = bar.crumbScroll().horizontalScrollBar();
    // Narrow: the folders nearest the item stay in view.
    bar.resize(420, MapInfoBar::barHeight);
    EXPECT_TRUE(QTest::qWaitFor([&] { return row->maximum() > 0 && row->value() == row->maximum(); }, 10'000))
        << row->value() << " of " << row->maximum();
}

// A deep path of long names, whole in the crumbs, leaves the buttons their
// room: the crumbs scroll, the buttons keep their size.
TEST_F(MapInfoBarTest, ALongPathLeavesTheButtonsTheirRoom) {
    // Five folders deep from home; selecting the last one gives five crumbs, Sandbox and the four
    // long names.
    const std::string deep =
        "a folder with a long name/another folder with a long name/third long folder name/"
        "and a fourth with a long name/last";
    test::writeFile(temp / ("home/" + deep + "/f.bin"), std::string(70'000, 'x'));
    auto model = mapped();
    MapInfoBar bar(*model, Theme::cosmos());
    bar.resize(700, MapInfoBar::barHeight);
    bar.show();
    model->select(node(*model, deep));
    ASSERT_EQ(bar.crumbButtons().size(), 5);
    // The buttons show only after layout, so the test waits for them, then processes pending
    // events before it measures their geometry.
    ASSERT_TRUE(test::waitUntil([&] { return bar.enterButton().isVisible() && bar.revealButton().isVisible(); }));
    QCoreApplication::processEvents();
    for (CapsuleButton* button : {&bar.enterButton(), &bar.revealButton()}) {
        EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
        EXPECT_LE(button->geometry().right(), bar.width()) << button->text().toStdString();
    }
    // The crumbs keep their names and show their end.
    for (QAbstractButton* crumb : bar.crumbButtons())
        EXPECT_EQ(static_cast<CrumbButton*>(crumb)->shownText(), crumb->text());
    EXPECT_TRUE(bar.crumbScroll().fadesStart());
    EXPECT_FALSE(bar.crumbScroll().fadesEnd());
}

} // namespace
} // namespace brightnook
