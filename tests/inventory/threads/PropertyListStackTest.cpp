// The deepest property lists the reader accepts must parse on a watchdog
// thread's 1 MiB stack, where bundles and launch jobs are read.
#include "core/foundation/Patience.h"
#include "core/platform/PropertyList.h"
#include "support/Sandbox.h"

#include <gtest/gtest.h>

namespace brightnook {
namespace {

using namespace brightnook::test;

TEST(PropertyList, DeepestAcceptedListsParseOnAWatchdogThread)
{
    platform::PropertyListValue value = plistString("leaf");
    for (int depth = 1; depth < platform::maximumPropertyListDepth; ++depth)
        value = depth % 2 ? plistArray({ std::move(value) }) : plistDictionary({ { "k", std::move(value) } });
    for (PlistFormat format : { PlistFormat::xml, PlistFormat::binary }) {
        const std::string bytes = propertyListBytes(value, format);
        const auto parsed = Patience::run("deep", 30.0, [bytes](Patience&) { return platform::parsePropertyList(bytes).has_value(); });
        ASSERT_TRUE(parsed);
        EXPECT_TRUE(*parsed) << (format == PlistFormat::xml ? "xml" : "binary");
    }
}

} // namespace
} // namespace brightnook
