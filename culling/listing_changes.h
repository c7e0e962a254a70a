#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "collection/thumb_item.h"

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

}  // namespace vistrel
