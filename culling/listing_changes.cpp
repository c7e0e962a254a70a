#include "culling/listing_changes.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace vistrel {

ListingChanges listingChanges(const std::vector<std::string>& openPaths,
                              std::vector<ThumbItem> listing) {
    // Views into the two lists, which outlive the maps: no path is copied.
    std::unordered_map<std::string_view, int32_t> listed;
    listed.reserve(listing.size());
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
    std::unordered_set<std::string_view> open;
    open.reserve(openPaths.size());
    for (const std::string& path : openPaths) open.insert(path);
    for (size_t i = 0; i < listing.size(); ++i) {
        if (!open.count(listing[i].path))
            changes.inserted.emplace_back(int32_t(i), std::move(listing[i]));
    }
    return changes;
}

}  // namespace vistrel
