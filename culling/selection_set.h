#pragma once

#include <cstdint>
#include <vector>

namespace vistrel {

// The selected item indices, ascending. Every index stays below the loader's item count.
class SelectionSet {
public:
    void toggle(int32_t index);
    void clear();
    void selectAll(int32_t itemCount);
    void invert(int32_t itemCount);
    // Marks (or unmarks) every index from first to last, both included.
    void setRange(int32_t first, int32_t last, bool selected);
    // Marks first to last when anchor is marked, else unmarks them (Shift+click).
    void markLike(int32_t first, int32_t last, int32_t anchor);
    bool contains(int32_t index) const;
    int32_t count() const;
    int32_t lowest() const;  // only on a non-empty set
    // The first marked index at or after from; -1 when there is none.
    int32_t nextFrom(int32_t from) const;
    // Removes index and lowers every index above it by one, so the set keeps naming the same
    // images after the item at index left the list.
    void removeIndex(int32_t index);
    // Raises every index at or above index by one: an item came into the list there.
    void insertIndex(int32_t index);
    // Both in one pass over the set, whatever the number of indices: removeIndices takes indices
    // of the current list, insertIndices the final places of the items that came in, each list
    // ascending. The items that came in are not marked.
    void removeIndices(const std::vector<int32_t>& ascending);
    void insertIndices(const std::vector<int32_t>& ascending);

private:
    std::vector<uint8_t> flags_;
    int32_t count_ = 0;
};

}  // namespace vistrel
