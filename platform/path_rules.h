#pragma once

#include <string>
#include <string_view>

namespace vistrel {

// Extension of a name: from its last "." on, unless a space follows that "." somewhere later;
// otherwise empty. "archive.tar.gz" -> ".gz", "photo.jpg copy" -> "".
std::string_view findExtension(std::string_view name);
// The name without its extension: "IMG_1.jpg" -> "IMG_1", ".xmp" -> "".
std::string_view baseName(std::string_view name);
// Equality ignoring the case of ASCII letters only.
bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b);
// Folder joined with a name by exactly one "/".
std::string joinPath(std::string_view folder, std::string_view name);
// Last component of a path.
std::string_view fileNameOf(std::string_view path);

}  // namespace vistrel
