#include "support/SignatureBuilder.h"

namespace brightnook::test {

std::string withSignature(const std::string&, std::optional<std::string>, std::optional<std::string>, const std::string&)
{
    return {};
}

bool writeSigned(const std::string&, const std::string&, std::optional<std::string>, std::optional<std::string>,
                 const std::string&)
{
    return false;
}

std::string entitlementsWithGroups(const std::vector<std::string>&) { return {}; }

} // namespace brightnook::test
