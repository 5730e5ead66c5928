// Previews of the files the Duplicates screens show: documents and videos
// get pictures, other kinds keep their icon (the icon of the kind the file is
// counted as), a preview that did not come in time comes with the next
// search, and work no longer wanted is not done.
#include "ScreenFixture.h"

#include "app/duplicates/DuplicateInspector.h"
#include "app/duplicates/DuplicateList.h"
#include "app/duplicates/FileThumbnail.h"
#include "app/toolkit/look/Thumbnails.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/Polling.h"
#include "tests/support/PreviewProgram.h"
#include "tests/support/TestSupport.h"

#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <map>

namespace brightnook {
namespace {

// Long enough for the program at its low priority on a machine busy with
// many builds: a preview that never comes fails only after the app has given
// up on it.
constexpr auto previewPatience =
    std::chrono::milliseconds(Thumbnails::ProcessLimits{}.milliseconds) + std::chrono::seconds(60);

TEST(Previews, DocumentsAndVideosShowPictures) {
    test::TempDir temp;
    ASSERT_TRUE(test::writePdf(temp / "Report.pdf", Qt::blue));
    ASSERT_TRUE(test::writeVideo(temp / "Clip.avi", 160, 90, 2, 24, Qt::black, Qt::yellow));
    QImage photo(300, 200, QImage::Format_RGB32);
    photo.fill(Qt::green);
    ASSERT_TRUE(photo.save(test::qpath(temp / "Photo.jpg")));
    for (const char* name : {"Report.pdf", "Clip.avi", "Photo.jpg"}) {
        FileThumbnail thumbnail(temp / name, 64);
        thumbnail.show();
        ASSERT_TRUE(test::waitUntil([&] { return thumbnail.showsPicture(); }, previewPatience)) << name;
    }
    // Other kinds show their icon without asking for a picture.
    test::writeFile(temp / "Archive.zip", "PK");
    PreviewSource source;
    EXPECT_FALSE(source.preview(temp / "Archive.zip", 64).has_value());
    EXPECT_EQ(source.pending(), 0u);
    EXPECT_FALSE(source.preview(temp / "Report.pdf", 30).has_value());
    EXPECT_EQ(source.pending(), 1u);
}

// Requests no longer wanted (scrolled past, or their view gone) make no
// preview when their turn comes.
TEST(Previews, CancelledRequestsAreSkipped) {
    test::TempDir temp;
    constexpr int count = 60;
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(test::writePdf(temp / ("doc" + std::to_string(i) + ".pdf"), QColor::fromHsv(i * 6, 200, 200)));
    const int madeBefore = Thumbnails::madeCount();
    int arrived = 0;
    {
        PreviewSource source;
        QObject::connect(&source, &PreviewSource::ready, [&] { ++arrived; });
        for (int i = 0; i < count; ++i) (void)source.preview(temp / ("doc" + std::to_string(i) + ".pdf"), 64);
        EXPECT_EQ(source.pending(), std::size_t(count));
        source.cancelPending();
        EXPECT_EQ(source.pending(), 0u);
        // Asked again, a file is requested anew.
        (void)source.preview(temp / "doc0.pdf", 64);
        EXPECT_EQ(source.pending(), 1u);
        ASSERT_TRUE(test::waitUntil([&] { return source.pending() == 0; }));
        EXPECT_EQ(arrived, 1);
    }
    // A few were under way when they were cancelled; the rest were skipped.
    EXPECT_LT(Thumbnails::madeCount() - madeBefore, count / 2);
}

class PreviewScreenTest : public test::ScreenFixture {};

// A file with no preview shows the icon of the kind it is counted as, in its
// row and in the inspector, also when the type database does not know its
// name: a raw video stream looks like any other video.
TEST_F(PreviewScreenTest, FilesWithoutAPreviewShowTheIconOfTheirKind) {
    const char* const names[] = {"stream.h264", "movie.mp4", "stream.hevc", "notes.xyz", "focus.dat"};
    std::vector<DuplicateGroup> groups;
    std::int64_t size = 90LL << 20;
    for (const char* name : names) {
        groups.push_back(test::madeUpGroup(home(), name, name, size -= 1 << 20));
        // Real files, whose program answers that they have no preview.
        for (const DuplicateFile& file : groups.back().files) test::writeFile(file.url, "no frames in here");
    }
    showResults(groups);
    DuplicateList& list = screen->list();
    const auto rowOf = [&](const std::string& id) {
        for (std::size_t row = 0; row < list.groups().size(); ++row)
            if (list.groups()[row].id == id) return int(row);
        ADD_FAILURE() << id << " is not listed";
        return 0;
    };
    // Focused, the last group takes the tint and the pointer away from the others.
    const QRect focusLine = list.lineRect(rowOf("focus.dat"));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(focusLine.right() - 40, focusLine.center().y()));
    ASSERT_EQ(model().focusedID(), std::optional<std::string>("focus.dat"));
    // Each line's check and preview, left of its name (the preview ends 81
    // pixels in, the name starts at 92).
    const QImage shown = list.viewport()->grab().toImage();
    std::map<std::string, QImage> rows;
    for (const char* name : names) {
        const QRect line = list.lineRect(rowOf(name));
        rows[name] = shown.copy(QRect(line.left(), line.top(), 88, line.height()));
    }
    EXPECT_EQ(rows["stream.h264"], rows["movie.mp4"]);
    EXPECT_EQ(rows["stream.hevc"], rows["movie.mp4"]);
    EXPECT_NE(rows["notes.xyz"], rows["movie.mp4"]);
    // The inspector's summary alike.
    std::map<std::string, QImage> summaries;
    for (const char* name : names) {
        const QRect line = list.lineRect(rowOf(name));
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(line.right() - 40, line.center().y()));
        ASSERT_TRUE(test::waitUntil([&] { return screen->inspector() && screen->inspector()->group().id == name; }));
        summaries[name] = screen->inspector()->thumbnail().grab().toImage();
    }
    EXPECT_EQ(summaries["stream.h264"], summaries["movie.mp4"]);
    EXPECT_EQ(summaries["stream.hevc"], summaries["movie.mp4"]);
    EXPECT_NE(summaries["notes.xyz"], summaries["movie.mp4"]);
}

// A row whose program ran out of time (a busy machine) keeps its icon; the
// next search asks again and the row gets its picture.
TEST_F(PreviewScreenTest, APreviewThatRanOutOfTimeComesWithTheNextSearch) {
    test::TempDir temp;
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::magenta);
    ASSERT_TRUE(picture.save(test::qpath(temp / "answer.png")));
    const std::string standIn = temp / "stand-in";
    // It notes the side it was asked for, then runs out of processor time
    // until the machine is idle (the test says so).
    test::PreviewStandIn program(standIn,
                                 "echo \"$2\" >> \"$0.sides\"\n"
                                 "if [ -e \"$0.idle\" ]; then exec cat \"" +
                                     (temp / "answer.png") + "\"; fi\nkill -XCPU $$\n");
    const DuplicateGroup group = test::madeUpGroup(home(), "clip", "clip.avi", 40LL << 20);
    for (const DuplicateFile& file : group.files) test::writeFile(file.url, "frames");
    const std::string keeper = group.keeper().url;
    const std::string rowSide = std::to_string(DuplicateList::thumbnailSide * 2);
    const auto rowAsked = [&] {
        const std::string sides = test::exists(standIn + ".sides") ? test::readFile(standIn + ".sides") : "";
        return sides.find(rowSide + "\n") != std::string::npos;
    };
    showResults({group});
    ASSERT_TRUE(test::waitUntil([&] { return rowAsked() && screen->list().pendingPreviews() == 0; }));
    EXPECT_FALSE(Thumbnails::cached(keeper, DuplicateList::thumbnailSide).has_value());

    test::writeFile(standIn + ".idle", "");
    model().startScan();
    ASSERT_TRUE(
        test::waitUntil([&] { return model().phase() == Phase::results && screen->list().groups().size() == 1; }));
    EXPECT_TRUE(test::waitUntil([&] { return Thumbnails::cached(keeper, DuplicateList::thumbnailSide).has_value(); }));
}

} // namespace
} // namespace brightnook
