/*
 * Turns the 'meta' box of a HEIF file into lookup tables: item types, references, properties and
 * where each item's bytes lie. readHeifMeta walks the child boxes and hands each to a reader that
 * fills one table, leaving item locations until the walk is over because they may point into
 * 'idat'. The lookup methods then answer from those tables by item number. Nothing is copied out
 * of the file: boxes and data spans point into the caller's buffer, which must outlive the result.
 * A table whose box is absent stays empty.
 */
#include "pipeline/heif_meta.h"

#include <algorithm>

namespace vistrel {

namespace {

// Reads big-endian fields from a box body, failing once past its end.
struct FieldReader {
    const uint8_t* at;
    const uint8_t* end;
    // Once false it stays false, so a caller may read several fields in a row and test only after
    // the last.
    bool ok = true;

    // Yields 0 on failure and leaves the position alone. A width of 0 also yields 0 but succeeds,
    // which readLocations needs for its optional fields. Bytes 01 02 read as 1 << 8 | 2 = 258.
    uint64_t read(int bytes) {
        if (!ok || end - at < bytes) {
            ok = false;
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v = v << 8 | at[i];
        at += bytes;
        return v;
    }
};

void readItemTypes(const IsoBoxes::Box& iinf, HeifMeta& meta) {
    FieldReader head{iinf.body, iinf.end};
    const int version = int(head.read(1));
    head.read(3);
    // The entry count is skipped, not used: the walk below ends where the boxes do.
    head.read(version == 0 ? 2 : 4);
    if (!head.ok) return;
    IsoBoxes entries{head.at, iinf.end};
    IsoBoxes::Box infe;
    while (entries.next(infe)) {
        if (infe.type != fourCc("infe")) continue;
        FieldReader fields{infe.body, infe.end};
        const int infeVersion = int(fields.read(1));
        fields.read(3);
        if (infeVersion < 2) continue;  // no item types before version 2
        const uint32_t item = uint32_t(fields.read(infeVersion == 2 ? 2 : 4));
        fields.read(2);  // protection index
        const uint32_t type = uint32_t(fields.read(4));
        // An entry cut short leaves no type behind; a repeated item number takes the later type.
        if (fields.ok) meta.itemTypes[item] = type;
    }
}

void readAssociations(const IsoBoxes::Box& ipma, HeifMeta& meta) {
    FieldReader fields{ipma.body, ipma.end};
    const int version = int(fields.read(1));
    // Bit 0 of the flags widens each property index from one byte to two.
    const bool wideIndex = fields.read(3) & 1;
    for (uint64_t entries = fields.read(4); entries > 0 && fields.ok; --entries) {
        const uint32_t item = uint32_t(fields.read(version < 1 ? 2 : 4));
        std::vector<uint32_t> indices;
        for (uint64_t count = fields.read(1); count > 0 && fields.ok; --count) {
            // The top bit marks the property as essential and is masked off, so 0x83 gives index
            // 3. Index 0 means no property and is dropped; propertiesOf relies on that when it
            // subtracts 1.
            const uint64_t index = fields.read(wideIndex ? 2 : 1) & (wideIndex ? 0x7FFF : 0x7F);
            if (index > 0) indices.push_back(uint32_t(index));
        }
        if (!fields.ok) return;
        // The first association of an item counts, as in libheif.
        meta.associations.emplace(item, std::move(indices));
    }
}

// Data by file offset (construction method 0) or by offset into 'idat' (1); data made from other
// items (2) is left out.
void readLocations(const IsoBoxes::Box& iloc, const IsoBoxes::Box& idat, const uint8_t* file,
                   size_t fileSize, HeifMeta& meta) {
    FieldReader fields{iloc.body, iloc.end};
    const int version = int(fields.read(1));
    fields.read(3);
    const uint64_t sizes = fields.read(2);
    // Four field widths in bytes, one to a nibble: 0x4480 gives 4-byte offsets, 4-byte lengths,
    // 8-byte base offsets and no extent index.
    const int offsetSize = int(sizes >> 12 & 15), lengthSize = int(sizes >> 8 & 15);
    const int baseOffsetSize = int(sizes >> 4 & 15);
    const int indexSize = version >= 1 ? int(sizes & 15) : 0;
    for (uint64_t items = fields.read(version < 2 ? 2 : 4); items > 0 && fields.ok; --items) {
        const uint32_t item = uint32_t(fields.read(version < 2 ? 2 : 4));
        const int method = version >= 1 ? int(fields.read(2) & 15) : 0;
        fields.read(2);  // data reference
        const uint64_t base = fields.read(baseOffsetSize);
        std::vector<HeifMeta::Span> spans;
        // Cleared by any extent that starts out of range, so an item is recorded with all its
        // extents or not at all.
        bool whole = method == 0 || (method == 1 && idat.body);
        for (uint64_t extents = fields.read(2); extents > 0 && fields.ok; --extents) {
            // Unused, but must be consumed to keep the fields after it aligned.
            fields.read(indexSize);
            const uint64_t offset = fields.read(offsetSize);
            uint64_t length = fields.read(lengthSize);
            const uint8_t* from = method == 1 ? idat.body : file;
            const uint64_t size =
                method == 1 && idat.body ? uint64_t(idat.end - idat.body) : uint64_t(fileSize);
            const uint64_t start = base + offset;
            // The first test catches a sum that wrapped past 64 bits.
            if (start < base || start > size) {
                whole = false;
                // Goes on reading, since the next item's fields follow this item's remaining
                // extents.
                continue;
            }
            // Length 0 means up to the end, and a longer one is cut there: with size 100 and start
            // 90, a length of 20 becomes 10. Comparing with size - start avoids an overflow in
            // start + length.
            if (length == 0 || length > size - start) length = size - start;
            spans.push_back({from + start, size_t(length)});
        }
        if (fields.ok && whole) meta.data.emplace(item, std::move(spans));
    }
}

void readReferences(const IsoBoxes::Box& iref, HeifMeta& meta) {
    if (iref.end - iref.body < 4) return;
    const bool wide = iref.body[0] != 0;  // version 1: 32-bit item numbers
    IsoBoxes entries{iref.body + 4, iref.end};
    IsoBoxes::Box entry;
    while (entries.next(entry)) {
        FieldReader fields{entry.body, entry.end};
        HeifMeta::Reference reference;
        reference.type = entry.type;
        reference.from = uint32_t(fields.read(wide ? 4 : 2));
        for (uint64_t count = fields.read(2); count > 0 && fields.ok; --count) {
            const uint32_t to = uint32_t(fields.read(wide ? 4 : 2));
            if (fields.ok) reference.to.push_back(to);
        }
        // A truncated list is dropped whole, not kept in part.
        if (fields.ok) meta.references.push_back(std::move(reference));
    }
}

}  // namespace

// Takes the first matching reference and keeps its order, which readHeifGrid uses as the tile
// order.
std::vector<uint32_t> HeifMeta::referencesFrom(uint32_t type, uint32_t from) const {
    for (const Reference& reference : references) {
        if (reference.type == type && reference.from == from) return reference.to;
    }
    return {};
}

// The reverse lookup: the items whose references of this type name the given one, such as the
// auxiliary pictures of an image.
std::vector<uint32_t> HeifMeta::referencesTo(uint32_t type, uint32_t to) const {
    std::vector<uint32_t> found;
    for (const Reference& reference : references) {
        if (reference.type == type &&
            std::find(reference.to.begin(), reference.to.end(), to) != reference.to.end()) {
            found.push_back(reference.from);
        }
    }
    return found;
}

std::vector<IsoBoxes::Box> HeifMeta::propertiesOf(uint32_t item, uint32_t type) const {
    std::vector<IsoBoxes::Box> found;
    const auto it = associations.find(item);
    if (it == associations.end()) return found;
    for (const uint32_t index : it->second) {
        // Indices count from 1, and one past the list is ignored.
        if (index <= properties.size() && properties[index - 1].type == type) {
            found.push_back(properties[index - 1]);
        }
    }
    return found;
}

std::optional<HeifMeta> readHeifMeta(const uint8_t* file, size_t size) {
    IsoBoxes top{file, file + size};
    IsoBoxes::Box box;
    while (top.next(box) && box.type != fourCc("meta")) {
    }
    // Checked again because the loop also ends when the file has no such box.
    if (box.type != fourCc("meta") || box.end - box.body < 4) return std::nullopt;
    HeifMeta meta;
    IsoBoxes children{box.body + 4, box.end};  // past the version and flags
    IsoBoxes::Box child, iloc, idat, ipma;
    while (children.next(child)) {
        if (child.type == fourCc("pitm")) {
            FieldReader fields{child.body, child.end};
            const int version = int(fields.read(1));
            fields.read(3);
            const uint32_t item = uint32_t(fields.read(version == 0 ? 2 : 4));
            if (fields.ok) meta.primary = item;
        } else if (child.type == fourCc("iref") && meta.references.empty()) {
            readReferences(child, meta);
        } else if (child.type == fourCc("iinf")) {
            readItemTypes(child, meta);
        } else if (child.type == fourCc("iloc") && !iloc.body) {
            // Only remembered here, as 'idat' may come after it.
            iloc = child;
        } else if (child.type == fourCc("idat") && !idat.body) {
            idat = child;
        } else if (child.type == fourCc("iprp")) {
            IsoBoxes inner{child.body, child.end};
            IsoBoxes::Box part;
            while (inner.next(part)) {
                // Every property is kept, whatever its type, because associations refer to them by
                // position.
                if (part.type == fourCc("ipco") && meta.properties.empty()) {
                    IsoBoxes list{part.body, part.end};
                    IsoBoxes::Box property;
                    while (list.next(property)) meta.properties.push_back(property);
                } else if (part.type == fourCc("ipma") && !ipma.body) {
                    ipma = part;
                }
            }
        }
    }
    if (ipma.body) readAssociations(ipma, meta);
    if (iloc.body) readLocations(iloc, idat, file, size, meta);
    return meta;
}

}  // namespace vistrel
