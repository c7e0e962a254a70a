#include "collection/scan_folder.h"

#include <array>
#include <map>

#include "platform/folder_listing.h"
#include "platform/path_rules.h"

bool isImageFile(std::string_view name, bool isDirectory) {
    if (isDirectory) return false;
    static constexpr std::array<std::string_view, 9> imageExtensions = {
        ".jpg", ".jpeg", ".png", ".tif", ".tiff", ".psd", ".bmp", ".gif", ".tga"};
    const std::string_view extension = findExtension(name);
    for (std::string_view known : imageExtensions) {
        if (equalsIgnoreAsciiCase(extension, known)) return true;
    }
    return false;
}

std::vector<ThumbItem> scanFolder(const std::string& folder) {
    const auto isHidden = [](const std::string& name) { return !name.empty() && name[0] == '.'; };

    // Sidecar candidates by exact base name, each list in listing order. A hidden entry is entered
    // too, but its base name is empty or begins with ".", which no item's can.
    std::map<std::string, std::vector<std::string>, std::less<>> sidecarsByBase;
    for (const FolderEntry& entry : listFolder(folder)) {
        if (isHidden(entry.name) || !isImageFile(entry.name, entry.isDirectory)) {
            sidecarsByBase[std::string(baseName(entry.name))].push_back(
                joinPath(folder, entry.name));
        }
    }

    std::vector<ThumbItem> items;
    for (FolderEntry& entry : listFolder(folder)) {
        if (isHidden(entry.name) || !isImageFile(entry.name, entry.isDirectory)) continue;
        ThumbItem item;
        item.path = joinPath(folder, entry.name);
        if (auto found = sidecarsByBase.find(baseName(entry.name)); found != sidecarsByBase.end()) {
            item.sidecars = found->second;
        }
        item.name = std::move(entry.name);
        items.push_back(std::move(item));
    }
    return items;
}
