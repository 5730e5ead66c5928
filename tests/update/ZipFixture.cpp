/*
 * Builds inputs for the update tests: zip archives written with libarchive from ZipEntry lists,
 * Info.plist text, and app folders on disk. appEntries and makeInstall both build on infoPlist
 * and, by default, on standInProgram's bytes, so an archive and an install describe the same app
 * layout. writeZip stores each entry's path exactly as given, which lets tests write entries whose
 * paths contain "../" or start with "/".
 */
#include "ZipFixture.h"

#include "support/TestSupport.h"

#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>

#include <sys/stat.h>

namespace brightnook::test {

void writeZip(const std::string& path, const std::vector<ZipEntry>& entries) {
    archive* writer = archive_write_new();
    archive_write_set_format_zip(writer);
    if (archive_write_open_filename(writer, path.c_str()) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(writer));
    for (const ZipEntry& item : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.path.c_str());
        archive_entry_set_perm(entry, static_cast<mode_t>(item.mode));
        // A fixed timestamp keeps entry times independent of when the test runs.
        archive_entry_set_mtime(entry, 1700000000, 0);
        switch (item.kind) {
            case ZipEntry::Kind::file:
                archive_entry_set_filetype(entry, AE_IFREG);
                // The size goes into the header, which is written before the file's bytes.
                archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
                break;
            case ZipEntry::Kind::folder:
                archive_entry_set_filetype(entry, AE_IFDIR);
                break;
            case ZipEntry::Kind::link:
                archive_entry_set_filetype(entry, AE_IFLNK);
                // A link carries its target in content, and no data follows its header.
                archive_entry_set_symlink(entry, item.content.c_str());
                break;
        }
        archive_write_header(writer, entry);
        // Only files get data, and an empty file needs no write.
        if (item.kind == ZipEntry::Kind::file && !item.content.empty())
            archive_write_data(writer, item.content.data(), item.content.size());
        archive_entry_free(entry);
    }
    // Closing finishes the archive on disk; freeing afterwards releases the writer.
    archive_write_close(writer);
    archive_write_free(writer);
}

// The function-local static reads the program file once, on first call; later calls return the
// same string.
const std::string& standInProgram() {
    static const std::string bytes = readFile(BRIGHTNOOK_STAND_IN_PROGRAM);
    return bytes;
}

// The build appears twice: for example, build 42 gives a short version of "42.0" and a
// CFBundleVersion of "42". extra is inserted verbatim before </dict>, so it must be complete
// key/value lines.
std::string infoPlist(const std::string& identifier, std::int64_t build, const std::string& extra) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n"
           "\t<key>CFBundleIdentifier</key>\n\t<string>" +
        identifier +
        "</string>\n"
        "\t<key>CFBundleShortVersionString</key>\n\t<string>" +
        std::to_string(build) +
        ".0</string>\n"
        "\t<key>CFBundleVersion</key>\n\t<string>" +
        std::to_string(build) + "</string>\n" + extra + "</dict>\n</plist>\n";
}

// The folder entry comes first, with a trailing slash, ahead of the two files inside it.
std::vector<ZipEntry> appEntries(const std::string& identifier, std::int64_t build, const std::string& program) {
    return {
        {"Brightnook.app/", ZipEntry::Kind::folder, {}, 0755},
        {"Brightnook.app/Info.plist", ZipEntry::Kind::file, infoPlist(identifier, build), 0644},
        {"Brightnook.app/brightnook", ZipEntry::Kind::file, program, 0755},
    };
}

// Returns the path of the app folder it created under prefix.
std::string makeInstall(const std::string& prefix, const std::string& identifier, std::int64_t build,
                        const std::string& program, const std::string& extraInfo) {
    const std::string app = prefix + "/Brightnook.app";
    makeFolders(app);
    writeFile(app + "/Info.plist", infoPlist(identifier, build, extraInfo));
    // The chmod that follows makes the program runnable.
    writeFile(app + "/brightnook", program);
    ::chmod((app + "/brightnook").c_str(), 0755);
    return app;
}

} // namespace brightnook::test
