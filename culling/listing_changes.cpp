/*
 * Compares the list of open images with a fresh listing of the folder and applies the difference
 * to the loader and the selection. Both are indexed by position, so they must receive the same
 * removals and insertions in the same order. When the kept images have changed places among
 * themselves, the folder is opened again instead.
 */
#include "culling/listing_changes.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "culling/folder_opening.h"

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
        // A path no longer listed says nothing about order; it is collected as a removal below.
        if (found == listed.end()) continue;
        // Insertions can only land between kept items that are still in the listing's order.
        if (found->second < lastKept) return ListingChanges{false, {}, {}};
        // With A, B, C open and A, C, B listed, the positions found are 0, 2, 1; the step from 2
        // back to 1 ends the in-place attempt.
        lastKept = found->second;
    }
    for (size_t i = openPaths.size(); i-- > 0;) {
        if (!listed.count(openPaths[i])) changes.removed.push_back(int32_t(i));
    }
    std::unordered_set<std::string_view> open;
    open.reserve(openPaths.size());
    for (const std::string& path : openPaths) open.insert(path);
    // Must come last: moving items out of the listing ends the use of the views in the first map.
    // With A, C open and A, B, C listed, B is recorded at 1, its index in the finished list.
    for (size_t i = 0; i < listing.size(); ++i) {
        if (!open.count(listing[i].path))
            changes.inserted.emplace_back(int32_t(i), std::move(listing[i]));
    }
    return changes;
}

std::set<std::string> markedPaths(const CullingState& state) {
    std::set<std::string> marked;
    for (int32_t i = state.selection.nextFrom(0); i >= 0 && i < state.itemCount();
         i = state.selection.nextFrom(i + 1))
        marked.insert(state.loader->item(i).path);
    return marked;
}

std::vector<std::string> openPaths(const CullingState& state) {
    std::vector<std::string> paths;
    paths.reserve(size_t(state.itemCount()));
    for (int32_t i = 0; i < state.itemCount(); ++i) paths.push_back(state.loader->item(i).path);
    return paths;
}

bool applyListingChanges(CullingState& state, ListingChanges changes,
                         const std::set<std::string>& marked) {
    if (!state.loader) return false;
    // Only ever adds a mark, so an item missing from the set keeps whatever mark it has.
    const auto markIfListed = [&](int32_t index) {
        if (marked.count(state.loader->item(index).path))
            state.selection.setRange(index, index, true);
    };
    if (!changes.inPlace) {
        openFolder(state, state.folder);
        for (int32_t i = 0; i < state.itemCount(); ++i) markIfListed(i);
        return true;
    }
    // One pass each, however many items changed.
    std::reverse(changes.removed.begin(), changes.removed.end());
    // Loader and selection take the indices in ascending order here, hence the reversal of the
    // descending list.
    state.loader->removeItems(changes.removed);
    state.selection.removeIndices(changes.removed);
    const std::vector<int32_t> places = state.loader->insertItems(std::move(changes.inserted));
    state.selection.insertIndices(places);
    // Kept items carried their marks along in the selection, so only the new places need a look.
    for (const int32_t place : places) markIfListed(place);
    return false;
}

}  // namespace vistrel
