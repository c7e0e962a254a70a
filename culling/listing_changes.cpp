#include "culling/listing_changes.h"

#include <unordered_map>
#include <unordered_set>

namespace vistrel {

ListingChanges listingChanges(const std::vector<std::string>& openPaths,
                              std::vector<ThumbItem> listing) {
    std::unordered_map<std::string, int32_t> listed;
    for (size_t i = 0; i < listing.size(); ++i) listed.emplace(listing[i].path, int32_t(i));

    ListingChanges changes;
    int32_t lastKept = -1;
    for (const std::string& path : openPaths) {
        const auto found = listed.find(path);
        if (found == listed.end()) continue;
        // Insertions can only land between kept items that are still in the listing's order.
        if (found->second < lastKept) return ListingChanges{false, {}, {}};
        lastKept = found->second;
    }
    for (size_t i = openPaths.size(); i-- > 0;) {
        if (!listed.count(openPaths[i])) changes.removed.push_back(int32_t(i));
    }
    const std::unordered_set<std::string> open(openPaths.begin(), openPaths.end());
    for (size_t i = 0; i < listing.size(); ++i) {
        if (!open.count(listing[i].path))
            changes.inserted.emplace_back(int32_t(i), std::move(listing[i]));
    }
    return changes;
}

}  // namespace vistrel
