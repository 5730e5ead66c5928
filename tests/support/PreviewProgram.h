// The suites that make previews of documents and videos run the program
// built for the app (BRIGHTNOOK_PREVIEW_TOOL, set by their build): the app
// finds it beside its own executable, where no test program lives.
#pragma once

#include "app/toolkit/look/Thumbnails.h"

#include <gtest/gtest.h>

namespace brightnook::test {

class PreviewProgram final : public ::testing::Environment {
public:
    void SetUp() override { Thumbnails::setPreviewProgram(std::string(BRIGHTNOOK_PREVIEW_TOOL)); }
};

// Registers it once for the suite that includes it (at static initialization).
inline ::testing::Environment* const previewProgram = ::testing::AddGlobalTestEnvironment(new PreviewProgram);

} // namespace brightnook::test
