#include "core/slimming/SlimHistory.h"

#include "support/Sandbox.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace brightnook;
using namespace brightnook::test;

namespace {

SlimRecord recordFor(const Sandbox& sandbox, const std::string& name, bool withOptionals) {
    const std::string backup = sandbox.folder(sandbox.root() + "/Trash/" + name + " (original)/" + name + ".app");
    SlimRecord record{name,         sandbox.applications(name + ".app"),
                      backup,       std::nullopt,
                      123456,       1700000000.5,
                      std::nullopt, std::nullopt,
                      std::nullopt};
    if (withOptionals) {
        record.carrier = deletingLastComponent(backup);
        record.rootOwner = "0:80";
        record.carrierIdentity = SlimIdentity{64, 99, 1700000000123456789};
    }
    return record;
}

} // namespace

TEST(SlimHistory, SavesAndLoadsInOrder) {
    Sandbox sandbox;
    const SlimHistory history(sandbox.paths());
    EXPECT_TRUE(history.load().empty());
    const std::vector<SlimRecord> records = {recordFor(sandbox, "Née Café", true), recordFor(sandbox, "Plain", false)};
    history.save(records); // makes the support folder
    EXPECT_EQ(history.load(), records);

    const std::string json = readFile(history.file());
    EXPECT_NE(json.find("\"appURL\":\"file:\\/\\/"), std::string::npos) << json;
    EXPECT_EQ(json.find('\n'), std::string::npos);
    // The record without carrier and owner writes neither key.
    const std::string plain = json.substr(json.find("\"appName\":\"Plain\""));
    EXPECT_EQ(plain.find("carrier"), std::string::npos) << plain;
    EXPECT_EQ(plain.find("rootOwner"), std::string::npos) << plain;

    history.save({});
    EXPECT_EQ(readFile(history.file()), "[]");
}

TEST(SlimHistory, DropsRecordsWhoseOriginalIsGoneAndRejectsDamage) {
    Sandbox sandbox;
    const SlimHistory history(sandbox.paths());
    const auto first = recordFor(sandbox, "First", true);
    const auto gone = recordFor(sandbox, "Gone", false);
    const auto last = recordFor(sandbox, "Last", false);
    history.save({first, gone, last});
    ::rmdir(gone.backup.c_str());
    EXPECT_EQ(history.load(), (std::vector<SlimRecord>{first, last}));

    // A record without "date" makes the whole file unreadable.
    writeFile(history.file(),
              "[{\"appName\":\"A\",\"appURL\":\"file:\\/\\/\\/A.app\\/\",\"backup\":\"file:\\/\\/" + first.backup +
                  "\",\"savedBytes\":1}]");
    EXPECT_TRUE(history.load().empty());
}

TEST(SlimHistory, DamagedFileIsKeptAsideBeforeSaving) {
    Sandbox sandbox;
    const SlimHistory history(sandbox.paths());
    makeFolders(sandbox.paths().supportDirectory());
    writeFile(history.file(), "[{\"appName\": truncated");
    EXPECT_TRUE(history.load().empty());
    EXPECT_EQ(readFile(history.file()), "[{\"appName\": truncated"); // loading never rewrites

    const auto record = recordFor(sandbox, "New", false);
    history.save({record});
    EXPECT_EQ(readFile(history.file() + ".damaged"), "[{\"appName\": truncated");
    EXPECT_EQ(history.load(), std::vector<SlimRecord>{record});
    history.save({});
    EXPECT_EQ(readFile(history.file() + ".damaged"), "[{\"appName\": truncated"); // a good file is simply replaced
}

TEST(SlimHistory, FileURLsRoundTripRawBytes) {
    for (const std::string path : {"/Applications/A b.app", "/x/100%/caf\xC3\xA9", "/bad/\xFF\xFE name"}) {
        const std::string url = fileURL(path, true);
        EXPECT_TRUE(url.starts_with("file:///")) << url;
        EXPECT_TRUE(url.ends_with("/")) << url;
        EXPECT_EQ(pathOfFileURL(url), path);
    }
    EXPECT_EQ(pathOfFileURL("http://example.com/a"), std::nullopt);
    EXPECT_EQ(pathOfFileURL("file://relative"), std::nullopt);
}
