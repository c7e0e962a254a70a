/*
 * Replays what listingChanges returns against plain string lists. Each table case passes the open
 * paths and a fresh listing, applies the removals and then the insertions, and expects exactly the
 * listed paths, unless the kept items changed order and inPlace must be false. A separate test
 * checks that an inserted item carries its sidecars.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "culling/listing_changes.h"

using namespace vistrel;

namespace {

std::vector<ThumbItem> listing(const std::vector<std::string>& paths) {
    std::vector<ThumbItem> items;
    for (const std::string& path : paths) {
        ThumbItem item;
        item.path = path;
        item.name = path;
        items.push_back(std::move(item));
    }
    return items;
}

// Applies the changes to the open paths as the grid does.
std::vector<std::string> applied(std::vector<std::string> open, const ListingChanges& changes) {
    // Indices must descend so an erase never shifts one still to come: a, b, c, d becomes b, d by
    // erasing 2, then 0.
    for (const int32_t index : changes.removed) open.erase(open.begin() + index);
    // Each index counts in the list as earlier insertions left it: b, d takes a at 0, c at 2, e at
    // 4.
    for (const auto& [index, item] : changes.inserted) open.insert(open.begin() + index, item.path);
    return open;
}

struct ChangeCase {
    const char* what;
    std::vector<std::string> open;
    std::vector<std::string> listed;
    bool inPlace;
};

TEST(ListingChanges, TurnTheOpenListIntoTheListingKeepingEveryItemStillListed) {
    const ChangeCase cases[] = {
        {"nothing changed", {"a", "b", "c"}, {"a", "b", "c"}, true},
        {"images back in the middle and at both ends", {"b", "d"}, {"a", "b", "c", "d", "e"}, true},
        {"images back into an empty list", {}, {"a", "b"}, true},
        {"images gone", {"a", "b", "c", "d"}, {"b", "d"}, true},
        {"gone and back at once", {"a", "c", "e"}, {"b", "c", "d"}, true},
        {"everything gone", {"a", "b"}, {}, true},
        {"kept items in another order", {"a", "b", "c"}, {"c", "x", "a"}, false},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.what);
        const ListingChanges changes = listingChanges(c.open, listing(c.listed));
        EXPECT_EQ(changes.inPlace, c.inPlace);
        // A mismatch is already reported above, and without inPlace there is no edit to replay.
        if (!changes.inPlace || !c.inPlace) continue;
        EXPECT_EQ(applied(c.open, changes), c.listed);
        for (size_t i = 1; i < changes.removed.size(); ++i)
            EXPECT_GT(changes.removed[i - 1], changes.removed[i]);
    }
}

TEST(ListingChanges, InsertedItemsComeWithTheirSidecars) {
    std::vector<ThumbItem> listed = listing({"a", "b"});
    // Only "a" is missing from the open list, so it must be the one inserted.
    listed[0].sidecars = {"a.xmp"};
    const ListingChanges changes = listingChanges({"b"}, std::move(listed));
    ASSERT_EQ(changes.inserted.size(), 1u);
    EXPECT_EQ(changes.inserted[0].second.sidecars, std::vector<std::string>{"a.xmp"});
}

}  // namespace
