// The suites that make previews of documents and videos run the program
// built for the app (BRIGHTNOOK_PREVIEW_TOOL, set by their build): the app
// finds it beside its own executable, where no test program lives.
#pragma once

#include "app/toolkit/look/Thumbnails.h"
#include "core/platform/BoundedProcess.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <sys/stat.h>

namespace brightnook::test {

class PreviewProgram final : public ::testing::Environment {
public:
    void SetUp() override { Thumbnails::setPreviewProgram(std::string(BRIGHTNOOK_PREVIEW_TOOL)); }
};

// Registers it once for the suite that includes it (at static initialization).
inline ::testing::Environment* const previewProgram = ::testing::AddGlobalTestEnvironment(new PreviewProgram);

// Puts a stand-in (a shell script) in the real program's place for one test,
// and the usual bounds back after it. A stand-in leaves its notes beside
// itself, so it runs as where no sandbox can be made (a sandbox would show
// it its folder read-only).
class PreviewStandIn final {
public:
    PreviewStandIn(const std::string& path, const std::string& script) {
        writeFile(path, "#!/bin/sh\n" + script);
        ::chmod(path.c_str(), 0755);
        platform::setSandboxProgram("/nonexistent/bwrap");
        Thumbnails::setPreviewProgram(path);
    }
    ~PreviewStandIn() {
        Thumbnails::setPreviewProgram(std::string(BRIGHTNOOK_PREVIEW_TOOL));
        Thumbnails::setProcessLimits({});
        platform::setSandboxProgram(std::nullopt);
    }
    PreviewStandIn(const PreviewStandIn&) = delete;
    PreviewStandIn& operator=(const PreviewStandIn&) = delete;
};

// Sets the shared thumbnail folder for one test and takes it away after.
class SharedThumbnails final {
public:
    explicit SharedThumbnails(const std::string& folder) { Thumbnails::setSharedFolder(folder); }
    ~SharedThumbnails() { Thumbnails::setSharedFolder(std::nullopt); }
    SharedThumbnails(const SharedThumbnails&) = delete;
    SharedThumbnails& operator=(const SharedThumbnails&) = delete;
};

} // namespace brightnook::test
