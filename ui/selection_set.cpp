/*
 * Keeps the selected item numbers in one ordered set and edits them singly, by range or as a
 * whole. The set does not know the listing's length, so callers pass it where it matters. When an
 * item leaves or joins the listing, removeIndex and insertIndex renumber the entries behind it, so
 * the selection goes on naming the same items.
 */
#include "ui/selection_set.h"

#include <iterator>

void SelectionSet::toggle(int32_t index) {
    if (indices_.erase(index) == 0) indices_.insert(index);
}

void SelectionSet::clear() {
    indices_.clear();
}

void SelectionSet::selectAll(int32_t itemCount) {
    for (int32_t i = 0; i < itemCount; ++i) indices_.insert(indices_.end(), i);
}

void SelectionSet::invert(int32_t itemCount) {
    // Indices at or above itemCount cannot stay: the result names only existing items.
    std::set<int32_t> inverted;
    for (int32_t i = 0; i < itemCount; ++i) {
        if (!indices_.contains(i)) inverted.insert(inverted.end(), i);
    }
    indices_.swap(inverted);
}

void SelectionSet::setRange(int32_t first, int32_t last, bool selected) {
    if (first > last) return;
    if (!selected) {
        indices_.erase(indices_.lower_bound(first), indices_.upper_bound(last));
        return;
    }
    auto hint = indices_.lower_bound(first);
    // The 64-bit counter can step past a last of INT32_MAX and end the loop.
    for (int64_t i = first; i <= last; ++i) hint = std::next(indices_.insert(hint, int32_t(i)));
}

bool SelectionSet::contains(int32_t index) const {
    return indices_.contains(index);
}

int32_t SelectionSet::count() const {
    return static_cast<int32_t>(indices_.size());
}

int32_t SelectionSet::lowest() const {
    // Needs a non-empty selection, as an empty set has no first element to read.
    return *indices_.begin();
}

// Removing 5 from {2, 5, 7} gives {2, 6}.
void SelectionSet::removeIndex(int32_t index) {
    indices_.erase(index);
    auto above = indices_.upper_bound(index);
    if (above == indices_.end()) return;
    // Lowering every index above keeps their order, so the renumbered tail can be appended.
    std::set<int32_t> renumbered(indices_.begin(), above);
    for (auto it = above; it != indices_.end(); ++it) renumbered.insert(renumbered.end(), *it - 1);
    indices_.swap(renumbered);
}

// Inserting at 5 turns {2, 5, 7} into {2, 6, 8}; the new item 5 starts unselected.
void SelectionSet::insertIndex(int32_t index) {
    const auto from = indices_.lower_bound(index);
    std::set<int32_t> renumbered(indices_.begin(), from);
    for (auto it = from; it != indices_.end(); ++it) renumbered.insert(renumbered.end(), *it + 1);
    indices_.swap(renumbered);
}
