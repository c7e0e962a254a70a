/*
 * Folds paths as text, without asking the file system, so ".." after a symbolic link drops the
 * link's name instead of following it. A path is cut into segments, which are views into the
 * caller's text, stacked in a vector and joined again. Only a relative path given to fullPath
 * needs the system, for the current directory.
 */
#include "platform/full_path.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/error_text.h"

namespace vistrel {

namespace {

bool isAbsolute(std::string_view path) {
    return !path.empty() && path.front() == '/';
}

// Adds the segments of path to parts: empty and "." segments vanish, ".." takes the previous
// segment away. Above the root there is nothing; a relative path keeps its leading "..".
void foldSegments(std::vector<std::string_view>& parts, std::string_view path, bool absolute) {
    size_t start = 0;
    // A trailing "/" leaves start equal to the size; that last segment is empty and vanishes.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view segment = path.substr(start, end - start);
        if (segment == "..") {
            // "a/../../b" folds to "../b", while "/a/../../b" folds to "/b".
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(segment);
        } else if (!segment.empty() && segment != ".") {
            parts.push_back(segment);
        }
        start = end + 1;
    }
}

std::string joinSegments(const std::vector<std::string_view>& parts, bool absolute) {
    std::string result = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) result += '/';
        result += parts[i];
    }
    // Only a relative path can end up empty: "a/.." gives ".".
    return result.empty() ? "." : result;
}

}  // namespace

std::string canonicalizePath(std::string_view path) {
    bool absolute = isAbsolute(path);
    std::vector<std::string_view> parts;
    foldSegments(parts, path, absolute);
    return joinSegments(parts, absolute);
}

std::string fullPathFrom(std::string_view base, std::string_view path) {
    if (isAbsolute(path)) return canonicalizePath(path);
    std::vector<std::string_view> parts;
    // Both go on one stack, so path can climb into base: "/a/b" with "../c" gives "/a/c".
    foldSegments(parts, base, true);
    foldSegments(parts, path, true);
    return joinSegments(parts, true);
}

bool fullPath(std::string_view path, std::string& result, std::string& errorText) {
    if (path.empty()) {
        errorText = "The path is empty.";
        return false;
    }
    if (path.find('\0') != std::string_view::npos) {
        errorText = "The path contains a zero character.";
        return false;
    }
    if (isAbsolute(path)) {
        result = canonicalizePath(path);
        return true;
    }
    char* current = getcwd(nullptr, 0);
    if (current == nullptr) {
        errorText = errorTextFor(errno);
        return false;
    }
    // The segments point into the getcwd buffer, so it is freed only after the result is built.
    result = fullPathFrom(current, path);
    std::free(current);
    return true;
}

}  // namespace vistrel
