#include "collection/scan_folder.h"

#include <algorithm>
#include <map>
#include <set>

#include "pipeline/format_table.h"
#include "platform/folder_listing.h"
#include "platform/path_rules.h"

namespace vistrel {

bool isImageFile(std::string_view name, bool isDirectory) {
    if (isDirectory) return false;
    const ImageFormat* format = formatOfName(name);
    return format && !format->raw;
}

namespace {

// A candidate with its place in the listing, so that lists found by different rules merge back
// into listing order.
struct Candidate {
    size_t position;
    std::string path;
    std::string name;
    bool isDirectory;
    bool raw = false;
};
using CandidatesByBase = std::map<std::string, std::vector<Candidate>, std::less<>>;

void addAll(std::vector<const Candidate*>& into, const CandidatesByBase& candidates,
            std::string_view base) {
    if (auto found = candidates.find(base); found != candidates.end()) {
        for (const Candidate& candidate : found->second) into.push_back(&candidate);
    }
}

}  // namespace

std::vector<ThumbItem> scanFolder(const std::string& folder) {
    const auto isHidden = [](const std::string& name) { return !name.empty() && name[0] == '.'; };
    const auto isRaw = [](std::string_view name) {
        const ImageFormat* format = formatOfName(name);
        return format && format->raw;
    };

    // Sidecar candidates by exact base name, each list in listing order. A hidden entry is entered
    // too, but its base name is empty or begins with ".", which no item's can. Raw files wait
    // until every image's names are known: only those with a partner image are sidecars.
    CandidatesByBase sidecarsByBase;
    std::set<std::string, std::less<>> imageNames;  // base and whole names of non-raw images
    std::vector<Candidate> rawFiles;
    size_t position = 0;
    for (FolderEntry& entry : listFolder(folder)) {
        const bool image = !isHidden(entry.name) && isImageFile(entry.name, entry.isDirectory);
        const bool raw = !isHidden(entry.name) && !entry.isDirectory && isRaw(entry.name);
        if (image) {
            imageNames.emplace(baseName(entry.name));
            imageNames.insert(entry.name);
        } else if (raw) {
            rawFiles.push_back({position, joinPath(folder, entry.name), entry.name, false, true});
        } else {
            std::string base(baseName(entry.name));
            std::string path = joinPath(folder, entry.name);
            sidecarsByBase[std::move(base)].push_back(
                {position, std::move(path), std::move(entry.name), entry.isDirectory});
        }
        ++position;
    }
    std::set<std::string, std::less<>> rawImages;  // raw files without a partner: items
    for (Candidate& raw : rawFiles) {
        const std::string_view base = baseName(raw.name);
        if (imageNames.count(base) == 0) {
            rawImages.insert(raw.name);
        } else {
            std::string key(base);
            sidecarsByBase[std::move(key)].push_back(std::move(raw));
        }
    }
    for (auto& [base, candidates] : sidecarsByBase) {
        std::sort(candidates.begin(), candidates.end(),
                  [](const Candidate& a, const Candidate& b) { return a.position < b.position; });
    }

    std::vector<ThumbItem> items;
    std::vector<const Candidate*> found;
    for (FolderEntry& entry : listFolder(folder)) {
        if (isHidden(entry.name)) continue;
        if (!isImageFile(entry.name, entry.isDirectory) &&
            (entry.isDirectory || rawImages.count(entry.name) == 0)) {
            continue;
        }
        ThumbItem item;
        item.path = joinPath(folder, entry.name);
        // Same base name ("IMG_1.xmp"); named after the whole image file ("IMG_1.jpg.xmp"); and
        // named after a whole sidecar file ("IMG_1.CR2.xmp" next to the raw file "IMG_1.CR2").
        found.clear();
        addAll(found, sidecarsByBase, baseName(entry.name));
        addAll(found, sidecarsByBase, entry.name);
        const size_t sameBase = found.size();
        for (size_t i = 0; i < sameBase; ++i) {
            if (!found[i]->isDirectory) addAll(found, sidecarsByBase, found[i]->name);
            if (found[i]->raw) item.rawPartners.push_back(found[i]->path);
        }
        std::sort(found.begin(), found.end(),
                  [](const Candidate* a, const Candidate* b) { return a->position < b->position; });
        found.erase(std::unique(found.begin(), found.end()), found.end());
        for (const Candidate* candidate : found) item.sidecars.push_back(candidate->path);
        item.name = std::move(entry.name);
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace vistrel
