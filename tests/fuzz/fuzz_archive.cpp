// Release archives from the update server: the unpacker and the whole
// staging check. Bad input must never crash or hang, and nothing may ever
// appear outside the folder an archive is unpacked into.
#include "ScratchFile.h"

#include "core/platform/TreeRemoval.h"
#include "core/update/ReleaseStaging.h"
#include "core/update/UpdateSignature.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A private folder of this run; archives unpack two levels below it, so an
// entry that climbs out lands where expectNothingOutside looks.
const std::string& workFolder() {
    static const std::string folder = [] {
        std::string pattern = "/tmp/fuzz-archive-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        if (::mkdir((pattern + "/outer").c_str(), 0700) != 0) std::abort();
        if (::mkdir((pattern + "/outer/inner").c_str(), 0700) != 0) std::abort();
        return pattern;
    }();
    return folder;
}

// Aborts unless `folder` is a real folder holding exactly `names` (each a
// real folder) or, with `orFewer`, some of them.
void expectOnly(const std::string& folder, std::initializer_list<std::string_view> names) {
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) std::abort();
    while (const dirent* item = ::readdir(listing)) {
        const std::string_view name = item->d_name;
        if (name == "." || name == "..") continue;
        bool known = false;
        for (const auto expected : names) known = known || name == expected;
        if (!known) std::abort();
        struct stat status {};
        if (::lstat((folder + "/" + std::string(name)).c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) std::abort();
    }
    ::closedir(listing);
}

void expectNothingOutside() {
    expectOnly(workFolder(), {"outer"});
    expectOnly(workFolder() + "/outer", {"inner"});
    expectOnly(workFolder() + "/outer/inner", {"unpacked", "Update"});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace brightnook;
    const auto& file = fuzz::scratchFile("archive", data, size);
    const std::string unpacked = workFolder() + "/outer/inner/unpacked";
    const std::string update = workFolder() + "/outer/inner/Update";
    if (::mkdir(unpacked.c_str(), 0700) != 0) std::abort();

    (void)unpackArchive(file.fd, unpacked, UnpackLimits{16 << 20, nullptr});
    expectNothingOutside();

    // The same bytes as a signed release of build 2: size and digest match,
    // so everything after those checks runs.
    UpdateManifest manifest;
    manifest.version = "2.0";
    manifest.build = 2;
    manifest.size = static_cast<std::int64_t>(size);
    manifest.sha256 = UpdateSignature::sha256(std::string_view(reinterpret_cast<const char*>(data), size));
    const StagingOutcome outcome = stageRelease(file.fd, manifest, update);
    expectNothingOutside();
    if (outcome.error && outcome.error->failure == StagingFailure::mismatch) std::abort();

    (void)platform::removeTree(unpacked);
    (void)platform::removeTree(update);
    return 0;
}
