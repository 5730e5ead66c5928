// Previews of the files the Duplicates screens show: documents and videos
// get pictures, other kinds keep their icon, and work no longer wanted is
// not done.
#include "app/duplicates/FileThumbnail.h"
#include "app/toolkit/look/Thumbnails.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/Polling.h"
#include "tests/support/PreviewProgram.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace brightnook {
namespace {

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
        ASSERT_TRUE(test::waitUntil([&] { return thumbnail.showsPicture(); })) << name;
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

} // namespace
} // namespace brightnook
