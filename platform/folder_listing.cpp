#include "platform/folder_listing.h"

#include <dirent.h>
#include <locale.h>
#include <sys/stat.h>
#include <wctype.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/utf8.h"

namespace vistrel {

namespace {

// The C library's full Unicode case table. Made once and never changed; without it only ASCII
// letters fold.
locale_t unicodeLocale() {
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
    return locale;
}

char32_t upperCase(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c;
    const locale_t locale = unicodeLocale();
    return locale ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), locale)) : c;
}

std::u32string foldedKey(std::string_view name) {
    std::u32string key;
    key.reserve(name.size());
    for (size_t i = 0; i < name.size();) key.push_back(upperCase(nextCodePoint(name, i)));
    return key;
}

bool isDirectoryEntry(int folderFd, const dirent& entry) {
    switch (entry.d_type) {
        case DT_DIR:
            return true;
        case DT_LNK:
        case DT_UNKNOWN: {
            // Follows links, so a link counts as its target; a dangling one as a plain file.
            struct stat status;
            return fstatat(folderFd, entry.d_name, &status, 0) == 0 && S_ISDIR(status.st_mode);
        }
        default:
            return false;
    }
}

}  // namespace

std::vector<FolderEntry> listFolder(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return {};
    const int folderFd = dirfd(dir);

    struct Keyed {
        std::u32string key;
        FolderEntry entry;
    };
    std::vector<Keyed> listed;
    // A read error ends the listing with the entries read so far, as the end of the folder would.
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        FolderEntry item{entry->d_name, isDirectoryEntry(folderFd, *entry)};
        listed.push_back({foldedKey(item.name), std::move(item)});
    }
    closedir(dir);

    // The folded keys are made once per entry, not once per comparison.
    std::sort(listed.begin(), listed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.key != b.key) return a.key < b.key;
        return a.entry.name < b.entry.name;
    });
    std::vector<FolderEntry> entries;
    entries.reserve(listed.size());
    for (Keyed& keyed : listed) entries.push_back(std::move(keyed.entry));
    return entries;
}

}  // namespace vistrel
