/*
 * Checks a set of marked item indices against small tables: marking one, a range or all,
 * inverting, and renumbering when items leave or enter the list. Sets are built with setOf,
 * changed by one operation and read back with contents, which asks contains for each index in a
 * window. The batch operations are not given expected values but are measured against the
 * single-index ones, so those have to be right first.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "culling/selection_set.h"

using namespace vistrel;

namespace {

// Marks by toggling, so an index given twice cancels itself: {3, 3} yields an empty set. The
// tables therefore list each index once.
SelectionSet setOf(std::initializer_list<int32_t> indices) {
    SelectionSet set;
    for (int32_t i : indices) set.toggle(i);
    return set;
}

// Walks the set through the public interface only, so the test does not depend on its storage.
std::vector<int32_t> contents(const SelectionSet& set, int32_t limit = 64) {
    std::vector<int32_t> out;
    // Starts below zero so that a wrongly marked negative index shows up. Marks at the limit or
    // above are not seen here; the comparisons with count() would reveal those.
    for (int32_t i = -4; i < limit; ++i) {
        if (set.contains(i)) out.push_back(i);
    }
    return out;
}

TEST(SelectionSet, ToggleAddsRemovesAndTwiceRestores) {
    SelectionSet set = setOf({5, 1});
    EXPECT_EQ(contents(set), (std::vector<int32_t>{1, 5}));
    EXPECT_EQ(set.count(), 2);
    EXPECT_EQ(set.lowest(), 1);

    set.toggle(3);
    set.toggle(3);
    EXPECT_EQ(contents(set), (std::vector<int32_t>{1, 5}));
    set.toggle(1);
    EXPECT_EQ(contents(set), (std::vector<int32_t>{5}));
    EXPECT_EQ(set.lowest(), 5);

    set.clear();
    EXPECT_EQ(set.count(), 0);
    EXPECT_TRUE(contents(set).empty());
}

struct BulkCase {
    const char* name;
    // The list does not own its elements. They live as long as the array of cases it is
    // initialized in, so a case must not be copied to outlive that array.
    std::initializer_list<int32_t> before;
    bool invert;  // else selectAll
    int32_t itemCount;
    std::vector<int32_t> after;
};

TEST(SelectionSet, SelectAllAndInvert) {
    const BulkCase cases[] = {
        {"invert selects the others", {0, 2}, true, 5, {1, 3, 4}},
        {"invert of empty selects all", {}, true, 3, {0, 1, 2}},
        {"invert of all empties", {0, 1, 2}, true, 3, {}},
        {"invert drops indices past the count", {1, 7}, true, 3, {0, 2}},
        {"invert with no items empties", {0}, true, 0, {}},
        {"select all keeps present ones", {3}, false, 5, {0, 1, 2, 3, 4}},
        {"select all with no items changes nothing", {}, false, 0, {}},
    };
    for (const BulkCase& c : cases) {
        SCOPED_TRACE(c.name);
        SelectionSet set = setOf(c.before);
        if (c.invert) {
            // Indices at or past the count are dropped rather than kept: {1, 7} inverted over 3
            // items gives {0, 2}, without the 7.
            set.invert(c.itemCount);
        } else {
            set.selectAll(c.itemCount);
        }
        EXPECT_EQ(contents(set), c.after);
        EXPECT_EQ(set.count(), static_cast<int32_t>(c.after.size()));
    }
}

TEST(SelectionSet, SetRangeMarksOrUnmarksBothEndsIncluded) {
    struct Case {
        const char* name;
        std::initializer_list<int32_t> before;
        int32_t first, last;
        bool selected;
        std::vector<int32_t> after;
    };
    const Case cases[] = {
        {"marks around present ones", {0, 3, 9}, 2, 5, true, {0, 2, 3, 4, 5, 9}},
        {"unmarks only inside", {0, 2, 3, 5, 6}, 2, 5, false, {0, 6}},
        {"a single index", {}, 4, 4, true, {4}},
        {"an empty range changes nothing", {1}, 3, 2, true, {1}},
        {"unmarking what is not marked", {1}, 3, 8, false, {1}},
    };
    for (const Case& c : cases) {
        SelectionSet set = setOf(c.before);
        // Both ends belong to the range, so 4 to 4 marks one index, while a first above the last,
        // as in 3 to 2, leaves the set alone.
        set.setRange(c.first, c.last, c.selected);
        EXPECT_EQ(contents(set), c.after) << c.name;
        EXPECT_EQ(set.count(), static_cast<int32_t>(c.after.size())) << c.name;
    }
}

TEST(SelectionSet, InvertTwiceRestoresSelection) {
    SelectionSet set = setOf({0, 3, 4, 9});
    // Four of ten indices are marked, which leaves six. Inverting again restores the set because
    // its indices are all below 10; a higher one would be lost the first time.
    set.invert(10);
    EXPECT_EQ(set.count(), 6);
    set.invert(10);
    EXPECT_EQ(contents(set), (std::vector<int32_t>{0, 3, 4, 9}));
}

struct RemoveCase {
    std::initializer_list<int32_t> before;
    // The insertion test uses the same field as the place to insert at.
    int32_t removed;
    std::vector<int32_t> after;
};

TEST(SelectionSet, RemoveIndexRenumbersIndicesAbove) {
    const RemoveCase cases[] = {
        {{1, 4, 7}, 4, {1, 6}},  // the removed index was selected
        {{1, 4}, 2, {1, 3}},     // it was not
        {{0, 1, 2}, 0, {0, 1}},  // the lowest
        {{2, 3}, 9, {2, 3}},     // above every index: nothing moves
        {{5}, 5, {}},            // the only one
        {{3, 4, 5, 6}, 4, {3, 4, 5}},
    };
    for (const RemoveCase& c : cases) {
        SelectionSet set = setOf(c.before);
        // Marks above the removed index move down by one: without 4, {1, 4, 7} loses the 4 and its
        // 7 becomes 6.
        set.removeIndex(c.removed);
        EXPECT_EQ(contents(set), c.after) << "removing " << c.removed;
    }
}

TEST(SelectionSet, InsertIndexUndoesRemoveIndex) {
    const RemoveCase cases[] = {
        {{1, 4, 7}, 4, {1, 5, 8}},  // an index at the insertion point moves up too
        {{1, 4}, 0, {2, 5}},
        {{2, 3}, 9, {2, 3}},  // above every index: nothing moves
        {{}, 3, {}},
    };
    for (const RemoveCase& c : cases) {
        SelectionSet set = setOf(c.before);
        // The inserted index is unmarked, so removing it again takes no mark away and brings back
        // the original set.
        set.insertIndex(c.removed);
        EXPECT_EQ(contents(set), c.after) << "inserting at " << c.removed;
        set.removeIndex(c.removed);
        EXPECT_EQ(contents(set), std::vector<int32_t>(c.before)) << "and removing it again";
    }
}

TEST(SelectionSet, BatchRemovalAndInsertionMatchOneAtATime) {
    struct Case {
        std::initializer_list<int32_t> before;
        std::vector<int32_t> indices;  // ascending
    };
    const Case cases[] = {
        {{1, 4, 7}, {1, 4}},
        {{0, 1, 2, 3}, {0, 1, 2, 3}},
        {{2, 9}, {0, 5, 9, 12}},  // beyond the highest mark
        {{}, {0, 3}},
        {{5, 6}, {}},
        {{0, 2, 4, 6, 8}, {1, 3, 5, 7}},
    };
    for (const Case& c : cases) {
        SelectionSet one = setOf(c.before);
        SelectionSet batch = setOf(c.before);
        // Goes from the highest index down, because each removal shifts what lies above it. That
        // way the remaining indices still name the original items, which is how removeIndices
        // reads its list.
        for (auto it = c.indices.rbegin(); it != c.indices.rend(); ++it) one.removeIndex(*it);
        batch.removeIndices(c.indices);
        EXPECT_EQ(contents(batch), contents(one)) << "removing";
        EXPECT_EQ(batch.count(), one.count());
        // A negative index in front names nothing and hides none of the others.
        std::vector<int32_t> withNegative{-1};
        withNegative.insert(withNegative.end(), c.indices.begin(), c.indices.end());
        SelectionSet guarded = setOf(c.before);
        guarded.removeIndices(withNegative);
        EXPECT_EQ(contents(guarded), contents(one)) << "removing after a negative index";

        SelectionSet insertOne = setOf(c.before);
        SelectionSet insertBatch = setOf(c.before);
        // Goes upwards, so each place is a position in the list as it stands after the earlier
        // insertions. With {1, 4, 7} and places 1 and 4 the set becomes {2, 5, 8} and then {2, 6,
        // 9}.
        for (const int32_t place : c.indices) insertOne.insertIndex(place);
        insertBatch.insertIndices(c.indices);
        EXPECT_EQ(contents(insertBatch), contents(insertOne)) << "inserting";
        EXPECT_EQ(insertBatch.count(), insertOne.count());
    }
}

TEST(SelectionSet, NextFromFindsTheFirstMarkAtOrAfter) {
    const SelectionSet set = setOf({2, 5});
    EXPECT_EQ(set.nextFrom(-4), 2);
    EXPECT_EQ(set.nextFrom(2), 2);
    EXPECT_EQ(set.nextFrom(3), 5);
    EXPECT_EQ(set.nextFrom(6), -1);
    EXPECT_EQ(SelectionSet().nextFrom(0), -1);
}

TEST(SelectionSet, MoveLoopDrainsLowestFirst) {
    // The move takes the lowest index, removes that item and renumbers, until the set is empty;
    // the indices it sees are the original items' positions in the shrinking list.
    SelectionSet set = setOf({2, 5, 6});
    std::vector<int32_t> moved;
    // Each pass removes a marked index, so the count falls by one and the loop ends. From {2, 5,
    // 6} it takes 2, leaving {4, 5}, then 4, leaving {4}, then 4 again.
    while (set.count() > 0) {
        moved.push_back(set.lowest());
        set.removeIndex(set.lowest());
    }
    EXPECT_EQ(moved, (std::vector<int32_t>{2, 4, 4}));
}

}  // namespace
