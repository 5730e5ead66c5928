#include "core/platform/CodeSigning.h"

namespace brightnook::platform {

std::optional<EmbeddedSignature> readEmbeddedSignature(int) { return std::nullopt; }
std::optional<EmbeddedSignature> readEmbeddedSignature(const std::string&) { return std::nullopt; }
std::optional<SigningInfo> readSigningInfo(const std::string&) { return std::nullopt; }
bool isAppleAnchored(const std::string&) { return false; }

} // namespace brightnook::platform
