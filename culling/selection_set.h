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
    // Removes index and lowers every index above it by one, so the set keeps naming the same
    // images after the item at index left the list.
    void removeIndex(int32_t index);
    // Raises every index at or above index by one: an item came into the list there.
    void insertIndex(int32_t index);

private:
    std::vector<uint8_t> flags_;
    int32_t count_ = 0;
};

}  // namespace vistrel
