#include "support/MachOFixtures.h"

#include <sys/stat.h>

namespace brightnook::test {

std::string machOFixture(std::string_view name)
{
    return std::string(BRIGHTNOOK_FIXTURE_DIR) + "/macho/" + std::string(name);
}

bool hasMachOFixture(std::string_view name)
{
    struct stat status {};
    return ::stat(machOFixture(name).c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

} // namespace brightnook::test
