#pragma once

#include <string>
#include <string_view>

namespace vistrel {

// The absolute form of path: a relative path is taken relative to the process's current directory;
// "." and ".." segments and repeated or trailing separators are folded ("/" stays "/"). Fails with
// a readable text for an empty path, one that holds a zero byte, or when the current directory
// cannot be read.
bool fullPath(std::string_view path, std::string& result, std::string& errorText);
// The same folding, relative to base (an absolute path) instead of the current directory.
std::string fullPathFrom(std::string_view base, std::string_view path);
// The folding of fullPath without the current directory: an absolute path stays absolute, ".." at
// the root stays at the root; a relative path stays relative and keeps the ".." that lead out of
// it.
std::string canonicalizePath(std::string_view path);

}  // namespace vistrel
