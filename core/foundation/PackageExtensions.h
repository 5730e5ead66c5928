// The folder extensions that mark a folder as a package: an item the user
// sees as one thing (an application, a plug-in, a library, a document
// bundle) although it is a folder on disk. The walker and the app scanner
// share this one table.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace brightnook {

// The 44 package extensions, lower case, without the leading ".".
const std::array<std::string_view, 44>& packageExtensions();

// True when `ext` (without the leading ".") is a package extension. ASCII
// letters are compared without regard to case, so "APP" matches "app".
bool isPackageExtension(std::string_view ext);

// The text after the last "." of a name, in lower case (Unicode's full
// mapping), provided that "." is not the first character; empty when the name
// has no such ".".
std::string lowercasedExtension(std::string_view name);

} // namespace brightnook
