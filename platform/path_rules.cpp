/*
 * Splits, compares and joins names as plain text, without touching the file system. baseName is
 * whatever findExtension leaves over, so the two parts put together give the name again. Returned
 * views point into the caller's text and must not outlive it.
 */
#include "platform/path_rules.h"

namespace vistrel {

std::string_view findExtension(std::string_view name) {
    // A "/" ends the search too, so a dot in a folder of a full path never counts.
    const size_t dot = name.find_last_of("./");
    if (dot == std::string_view::npos || name[dot] != '.') return {};
    if (name.find(' ', dot + 1) != std::string_view::npos) return {};
    return name.substr(dot);
}

std::string_view baseName(std::string_view name) {
    return name.substr(0, name.size() - findExtension(name).size());
}

bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string joinPath(std::string_view folder, std::string_view name) {
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    // Without this, a name with no folder would land under the root.
    if (folder.empty()) return std::string(name);
    std::string path(folder);
    // Keep a lone "/" (the root) but drop trailing separators otherwise.
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.back() != '/') path.push_back('/');
    path.append(name);
    return path;
}

std::string_view fileNameOf(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    // "a/b/" gives "b", a path without a separator is its own last component, and the root stays
    // "/".
    if (slash == std::string_view::npos || path.size() == 1) return path;
    return path.substr(slash + 1);
}

}  // namespace vistrel
