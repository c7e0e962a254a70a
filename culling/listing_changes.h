#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "collection/thumb_item.h"
#include "culling/culling_state.h"

namespace vistrel {

// How the open list of items becomes a fresh listing of its folder in place, so that the tiles
// already made and the view stay: the items no longer listed leave, the newly listed ones come in
// at their places.
struct ListingChanges {
    bool inPlace = true;  // false: the kept items are in another order now; read the folder again
    std::vector<int32_t> removed;                         // indices in the open list, descending
    std::vector<std::pair<int32_t, ThumbItem>> inserted;  // final indices, ascending
};

// Apply the removals first, in their order, then the insertions in theirs.
ListingChanges listingChanges(const std::vector<std::string>& openPaths,
                              std::vector<ThumbItem> listing);

// The paths of the open folder's marked images.
std::set<std::string> markedPaths(const CullingState& state);

// The list of paths the open loader shows, in its order.
std::vector<std::string> openPaths(const CullingState& state);

// Brings the open folder's list in line with a fresh listing of it: in place when it can be, else
// by opening the folder again (returning true). Items that stay keep their marks and tiles; every
// item whose path is in marked is marked afterwards, so marked must hold all the marks to keep.
bool applyListingChanges(CullingState& state, ListingChanges changes,
                         const std::set<std::string>& marked);

}  // namespace vistrel
