#include "platform/directory.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/error_text.h"

namespace vistrel {

namespace {

bool ensureFolder(const std::string& path, std::string& errorText,
                  std::vector<std::string>* created) {
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return true;
    if (mkdir(path.c_str(), 0777) == 0) {
        // Without the trailing separator of a prefix, as the folder is named elsewhere.
        if (created)
            created->push_back(
                path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path);
        return true;
    }
    if (errno == EEXIST) return true;
    errorText = errorTextFor(errno);
    return false;
}

}  // namespace

bool createDirectoryPath(const std::string& path, std::string& errorText,
                         std::vector<std::string>* created) {
    // Every prefix up to and including a separator, then the whole path.
    for (size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        if (!ensureFolder(path.substr(0, slash + 1), errorText, created)) return false;
    }
    return ensureFolder(path, errorText, created);
}

bool isDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool pathExists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

}  // namespace vistrel
