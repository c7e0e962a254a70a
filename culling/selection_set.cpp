#include "culling/selection_set.h"

#include <algorithm>

namespace vistrel {

// One flag per index up to the highest marked one: removing or inserting an index is one move of
// the bytes above it, so a move or an undo of N images stays a linear pass per image.

void SelectionSet::toggle(int32_t index) {
    if (index < 0) return;
    if (size_t(index) >= flags_.size()) flags_.resize(size_t(index) + 1, 0);
    flags_[size_t(index)] ^= 1;
    count_ += flags_[size_t(index)] ? 1 : -1;
}

void SelectionSet::clear() {
    flags_.clear();
    count_ = 0;
}

void SelectionSet::selectAll(int32_t itemCount) {
    if (itemCount <= 0) return;
    if (flags_.size() < size_t(itemCount)) flags_.resize(size_t(itemCount), 0);
    std::fill(flags_.begin(), flags_.begin() + itemCount, uint8_t{1});
    count_ = static_cast<int32_t>(std::count(flags_.begin(), flags_.end(), uint8_t{1}));
}

void SelectionSet::invert(int32_t itemCount) {
    // Indices at or above itemCount cannot stay: the result names only existing items.
    flags_.resize(size_t(std::max(itemCount, 0)), 0);
    for (uint8_t& flag : flags_) flag ^= 1;
    count_ = static_cast<int32_t>(std::count(flags_.begin(), flags_.end(), uint8_t{1}));
}

void SelectionSet::setRange(int32_t first, int32_t last, bool selected) {
    first = std::max(first, 0);
    if (first > last) return;
    if (selected && flags_.size() <= size_t(last)) flags_.resize(size_t(last) + 1, 0);
    const size_t end = std::min(flags_.size(), size_t(last) + 1);
    for (size_t i = size_t(first); i < end; ++i) {
        count_ += int32_t(selected) - int32_t(flags_[i]);
        flags_[i] = selected ? 1 : 0;
    }
}

void SelectionSet::markLike(int32_t first, int32_t last, int32_t anchor) {
    setRange(first, last, contains(anchor));
}

bool SelectionSet::contains(int32_t index) const {
    return index >= 0 && size_t(index) < flags_.size() && flags_[size_t(index)] != 0;
}

int32_t SelectionSet::count() const {
    return count_;
}

int32_t SelectionSet::lowest() const {
    return static_cast<int32_t>(std::find(flags_.begin(), flags_.end(), uint8_t{1}) -
                                flags_.begin());
}

void SelectionSet::removeIndex(int32_t index) {
    if (index < 0 || size_t(index) >= flags_.size()) return;
    count_ -= flags_[size_t(index)];
    flags_.erase(flags_.begin() + index);
}

void SelectionSet::insertIndex(int32_t index) {
    if (index < 0 || size_t(index) >= flags_.size()) return;
    flags_.insert(flags_.begin() + index, uint8_t{0});
}

}  // namespace vistrel
