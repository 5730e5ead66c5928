/*
 * Checks how FileKinds::of sorts a file name into a FileKind by its last extension, ignoring case
 * and every folder before the last path component. A second, folder argument decides numeric
 * extensions such as library versions and manual page sections. Further tests check that the
 * extension cache grows by one entry per new extension, known or not, and that four threads
 * classifying the same names agree. Each entry of allFileKinds must round-trip through its raw
 * value and carry its title and colour in the same order.
 */
#include "app/toolkit/model/FileKind.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace brightnook {
namespace {

// Upper-case extensions such as MOV, HEVC and FLAC show that matching ignores case, and
// backup.tar.gz shows that only gz, the last extension, decides the kind.
TEST(FileKind, ClassifiesByLastExtension) {
    struct Case {
        const char* name;
        FileKind kind;
    };
    const std::vector<Case> cases{
        {"Movie.MOV", FileKind::video},
        {"clip.mov", FileKind::video},
        {"film.mp4", FileKind::video},
        {"clip.m4v", FileKind::video},
        {"camera.h264", FileKind::video}, // raw streams, which older databases do not know
        {"camera.HEVC", FileKind::video},
        {"title.m2v", FileKind::video},
        {"piano.nki", FileKind::audio}, // the fixed audio set
        {"drums.FLAC", FileKind::audio},
        {"take.ogg", FileKind::audio},
        {"song.mp3", FileKind::audio},
        {"photo.JPG", FileKind::image},
        {"icon.svg", FileKind::image},
        {"Setup.pkg", FileKind::archive},
        {"Bundle.mpkg", FileKind::archive},
        {"Disk.dmg", FileKind::archive},
        {"backup.tar.gz", FileKind::archive},
        {"stuff.zip", FileKind::archive},
        {"cd.iso", FileKind::archive},
        {"Tool.app", FileKind::app},
        {"libx.so", FileKind::app},
        {"Runner.AppImage", FileKind::app},
        {"script.sh", FileKind::code}, // inherits the executable type, but is text
        {"data.json", FileKind::code},
        {"main.cpp", FileKind::code},
        {"tool.py", FileKind::code},
        {"page.xml", FileKind::code},
        {"notes.txt", FileKind::document},
        {"font.ttf", FileKind::document},
        {"paper.pdf", FileKind::document},
        {"letter.docx", FileKind::document}, // a zip inside, not an archive
        {"sheet.xlsx", FileKind::document},
        {"book.epub", FileKind::document},
        {"README", FileKind::other},
        {"name.", FileKind::other},
        {"archive.qzqzqz", FileKind::other},            // unknown to the database
        {"/tmp/dir.mov/notes.txt", FileKind::document}, // only the last component counts
        {"/Applications/Tool.app/", FileKind::app},     // a trailing slash still names the folder
    };
    // The name is streamed into the failure message because every case runs in one loop within one
    // test, and the message is the only way to tell which case failed.
    for (const Case& c : cases) EXPECT_EQ(FileKinds::of(c.name), c.kind) << c.name;
}

// Names the type database would sort by a number after the last dot:
// versioned shared libraries go with ".so", manual pages by their folder,
// and any other number is no type at all.
TEST(FileKind, VersionsLibrariesAndManualPages) {
    struct Case {
        const char* name;
        const char* folder;
        FileKind kind;
    };
    // ls.1 under man1x and clip.mov under man0 show two things: a section folder may carry a
    // suffix, and it does not override an extension the database already knows. A folder named
    // only man, or manifest, is no section folder, so .gz falls back to archive.
    const std::vector<Case> cases{
        {"libfoo.so", "", FileKind::app},
        {"libfoo.so.1", "", FileKind::app},
        {"libfoo.so.12", "", FileKind::app},
        {"libLLVM-14.so.1", "lib", FileKind::app},
        {"libfoo.so.1.2.3", "", FileKind::app},
        {"/usr/lib/libstdc++.so.6.0.30", "", FileKind::app},
        {"libfoo.so.1a", "", FileKind::other}, // not a version number
        {"fpcmake-3.2.2", "bin", FileKind::other},
        {"syslog.1", "log", FileKind::other},
        {"ls.1.gz", "man1", FileKind::document},
        {"File::Temp.3pm.gz", "man3", FileKind::document},
        {"tcl.n", "mann", FileKind::document},
        {"ls.1", "man1x", FileKind::document},
        {"/usr/share/man/de/man8/mount.8.gz", "", FileKind::document}, // the folder from the path
        {"/usr/share/man/man1/", "", FileKind::other},                 // the folder itself
        {"ls.1.gz", "/usr/share/man/man1", FileKind::document},
        {"pages.gz", "man", FileKind::archive}, // no section folder
        {"manual.gz", "manifest", FileKind::archive},
        {"clip.mov", "man0", FileKind::video},
    };
    // Both name and folder go into the message, because the same name, such as ls.1.gz, is
    // expected under more than one folder.
    for (const Case& c : cases) EXPECT_EQ(FileKinds::of(c.name, c.folder), c.kind) << c.name << " in " << c.folder;
}

// The cache is shared by the whole process, so the count is read as a baseline after a first
// lookup instead of being assumed to start at zero.
TEST(FileKind, EachExtensionIsCachedOnceEvenWhenUnknown) {
    FileKinds::of("first.mov");
    const std::size_t before = FileKinds::cachedCount();
    // Second.MOV differs from first.mov only in case, so it must hit the entry that is already
    // stored.
    FileKinds::of("Second.MOV");
    EXPECT_EQ(FileKinds::cachedCount(), before); // mov already known
    // An unknown extension is stored as well, so repeating it in another case costs no new entry
    // and still yields other.
    FileKinds::of("x.unknownkindext");
    EXPECT_EQ(FileKinds::cachedCount(), before + 1);
    EXPECT_EQ(FileKinds::of("y.UNKNOWNKINDEXT"), FileKind::other);
    EXPECT_EQ(FileKinds::cachedCount(), before + 1);
    FileKinds::of("README"); // no extension: the cache is not touched
    EXPECT_EQ(FileKinds::cachedCount(), before + 1);
}

// Each thread writes only its own vector in seen, so no lock is needed; none of these extensions
// appears among the earlier cases in this file.
TEST(FileKind, AgreesAcrossThreads) {
    const std::vector<std::string> names{"a.webm", "b.wav", "c.png", "d.7z", "e.rs", "f.csv"};
    std::vector<std::vector<FileKind>> seen(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&, t] {
            for (const auto& name : names) seen[t].push_back(FileKinds::of(name));
        });
    for (auto& thread : threads) thread.join();
    // Comparing each thread with seen[0] first reports disagreement between threads separately
    // from a wrong kind.
    for (std::size_t t = 1; t < seen.size(); ++t) EXPECT_EQ(seen[t], seen[0]);
    EXPECT_EQ(seen[0],
              (std::vector<FileKind>{FileKind::video, FileKind::audio, FileKind::image, FileKind::archive,
                                     FileKind::code, FileKind::document}));
}

TEST(FileKind, RawValuesTitlesAndColours) {
    const char* raws[] = {"video", "audio", "image", "archive", "document", "app", "code", "other"};
    const char* titles[] = {"Video", "Audio", "Images", "Archives", "Documents", "Apps", "Code", "Other"};
    const QRgb colours[] = {0xB65CFF, 0xFF8A3D, 0x3FD68A, 0xFFCF3B, 0x4FC3F7, 0x5B7CFF, 0x2DD4BF, 0x9AA3B5};
    // The three arrays follow the order of allFileKinds, so index i names the same kind in each,
    // and the loop also fixes that order. The check after the loop shows that fileKindFromRawValue
    // is case-sensitive.
    for (std::size_t i = 0; i < allFileKinds.size(); ++i) {
        EXPECT_EQ(kindColour(allFileKinds[i]), QColor(colours[i])) << raws[i];
        EXPECT_EQ(rawValue(allFileKinds[i]), raws[i]);
        EXPECT_EQ(fileKindFromRawValue(raws[i]), allFileKinds[i]);
        EXPECT_STREQ(title(allFileKinds[i]), titles[i]);
    }
    EXPECT_EQ(fileKindFromRawValue("Video"), std::nullopt);
}

} // namespace
} // namespace brightnook
