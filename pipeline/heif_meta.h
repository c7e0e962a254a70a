#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "pipeline/iso_boxes.h"

namespace vistrel {

// The item boxes of a HEIF file's 'meta' box, read without libheif: which items there are, their
// properties and where their data lies. Entries that cannot be read are left out.
struct HeifMeta {
    std::optional<uint32_t> primary;
    std::map<uint32_t, uint32_t> itemTypes;  // item -> its four-character type ('hvc1', 'av01')
    std::vector<IsoBoxes::Box> properties;   // 'ipco' in order: index 1 is the first
    std::map<uint32_t, std::vector<uint32_t>> associations;  // item -> property indices

    struct Span {
        const uint8_t* data;
        size_t size;
    };
    // An item's data in order, as spans of the file or of its 'idat' box.
    std::map<uint32_t, std::vector<Span>> data;

    // 'iref': an item refers to others by a reference type ('dimg': the tiles of a grid in order,
    // 'thmb': a thumbnail of the items it names, 'auxl': an auxiliary picture of them).
    struct Reference {
        uint32_t type = 0;
        uint32_t from = 0;
        std::vector<uint32_t> to;
    };
    std::vector<Reference> references;

    // The item's properties of this type, in the order the item lists them.
    std::vector<IsoBoxes::Box> propertiesOf(uint32_t item, uint32_t type) const;
    // The items that `from` refers to by this type, in order; empty when none.
    std::vector<uint32_t> referencesFrom(uint32_t type, uint32_t from) const;
    // The items that refer to `to` by this type.
    std::vector<uint32_t> referencesTo(uint32_t type, uint32_t to) const;
};

std::optional<HeifMeta> readHeifMeta(const uint8_t* file, size_t size);

}  // namespace vistrel
