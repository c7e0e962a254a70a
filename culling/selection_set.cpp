#include "culling/selection_set.h"

#include <algorithm>
#include <utility>

namespace vistrel {

// One flag per index up to the highest marked one. A single removal or insertion is one move of
// the bytes above it; the batch forms make any number of them one pass.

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

int32_t SelectionSet::nextFrom(int32_t from) const {
    if (from < 0) from = 0;
    if (size_t(from) >= flags_.size()) return -1;
    const auto found = std::find(flags_.begin() + from, flags_.end(), uint8_t{1});
    return found == flags_.end() ? -1 : static_cast<int32_t>(found - flags_.begin());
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

void SelectionSet::removeIndices(const std::vector<int32_t>& ascending) {
    size_t write = 0;
    size_t next = 0;
    for (size_t read = 0; read < flags_.size(); ++read) {
        // Negative and repeated indices name nothing and are passed over.
        while (next < ascending.size() && (ascending[next] < 0 || size_t(ascending[next]) < read))
            ++next;
        if (next < ascending.size() && size_t(ascending[next]) == read) {
            count_ -= flags_[read];
            continue;
        }
        flags_[write++] = flags_[read];
    }
    flags_.resize(write);
}

void SelectionSet::insertIndices(const std::vector<int32_t>& ascending) {
    // Flags past the highest marked index are not kept, so only places inside the set matter.
    std::vector<uint8_t> merged;
    merged.reserve(flags_.size() + ascending.size());
    size_t read = 0;
    for (const int32_t place : ascending) {
        if (place < 0) continue;
        while (merged.size() < size_t(place) && read < flags_.size())
            merged.push_back(flags_[read++]);
        if (read == flags_.size()) break;
        merged.push_back(0);
    }
    merged.insert(merged.end(), flags_.begin() + static_cast<std::ptrdiff_t>(read), flags_.end());
    flags_ = std::move(merged);
}

}  // namespace vistrel
