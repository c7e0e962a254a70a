/*
 * Collects the JPEG streams of a TIFF structure by following file offsets through the bytes in
 * memory. The entry point settles the byte order and the first image's offset, then one walk
 * object recurses through the images, gathering candidates that are checked before they are kept.
 * Reads are checked against the size, and the image count and the visited offsets are shared by
 * the whole recursion, so its limits hold across branches.
 */
#include "pipeline/formats/raw_previews.h"

#include <algorithm>
#include <set>

namespace vistrel {

namespace {

constexpr int maxImages = 64;
constexpr int maxDepth = 4;
constexpr uint32_t maxEntries = 1024;

class TiffWalk {
public:
    TiffWalk(const uint8_t* data, size_t size, bool bigEndian)
        : data_(data), size_(size), bigEndian_(bigEndian) {}

    // Follows the chain of next-image offsets in a loop and recurses only for sub-images, so a
    // long chain uses no stack. An offset of 0 ends the chain.
    void image(uint64_t offset, int depth) {
        while (offset != 0 && depth <= maxDepth && images_ < maxImages) {
            // An offset seen before ends this chain, which breaks loops and also stops two parents
            // from walking the same image twice. Offsets come from 32-bit fields, so these 64-bit
            // sums cannot wrap.
            if (!visited_.insert(offset).second || offset + 2 > size_) return;
            ++images_;
            const uint32_t entries = u16(offset);
            // The whole table must fit: a 2-byte count, 12 bytes an entry and the 4-byte next
            // offset. With 10 entries at offset 8 that needs 134 bytes.
            if (entries > maxEntries || offset + 2 + uint64_t(entries) * 12 + 4 > size_) return;
            uint64_t jpegOffset = 0, jpegSize = 0, strips = 0, stripOffset = 0, stripSize = 0;
            uint32_t compression = 0;
            std::vector<uint64_t> children;
            for (uint32_t i = 0; i < entries; ++i) {
                const uint64_t entry = offset + 2 + uint64_t(i) * 12;
                const uint32_t tag = u16(entry), type = u16(entry + 2), count = u32(entry + 4);
                switch (tag) {
                    case 259:
                        compression = value(entry, type, 0);
                        break;
                    case 273:
                        strips = count;
                        stripOffset = value(entry, type, 0);
                        break;
                    case 279:
                        stripSize = value(entry, type, 0);
                        break;
                    case 330:  // sub-images
                        for (uint32_t c = 0; c < std::min<uint32_t>(count, 8); ++c) {
                            children.push_back(value(entry, type, c));
                        }
                        break;
                    case 513:
                        jpegOffset = value(entry, type, 0);
                        break;
                    case 514:
                        jpegSize = value(entry, type, 0);
                        break;
                    default:
                        break;
                }
            }
            // Added after the loop because offset and length come from separate entries; one left
            // at 0 is rejected in add.
            add(jpegOffset, jpegSize);
            if ((compression == 6 || compression == 7) && strips == 1) add(stripOffset, stripSize);
            for (const uint64_t child : children) image(child, depth + 1);
            offset = u32(offset + 2 + uint64_t(entries) * 12);
        }
    }

    std::vector<EmbeddedJpeg> found;

private:
    uint32_t u16(uint64_t at) const {
        if (at + 2 > size_) return 0;
        return bigEndian_ ? uint32_t(data_[at] << 8 | data_[at + 1])
                          : uint32_t(data_[at] | data_[at + 1] << 8);
    }
    uint32_t u32(uint64_t at) const {
        if (at + 4 > size_) return 0;
        return bigEndian_ ? u16(at) << 16 | u16(at + 2) : u16(at) | u16(at + 2) << 16;
    }
    // Item `index` of an entry's SHORT, LONG or IFD values, inline or where the entry points.
    uint32_t value(uint64_t entry, uint32_t type, uint32_t index) const {
        const uint32_t count = u32(entry + 4);
        if (index >= count) return 0;
        const uint64_t width = type == 3 ? 2 : (type == 4 || type == 13) ? 4 : 0;
        if (width == 0) return 0;
        // Values of up to 4 bytes sit in the entry itself: two SHORTs are inline, three take 6
        // bytes and lie at the offset stored there.
        const uint64_t at = count * width <= 4 ? entry + 8 : u32(entry + 8);
        return width == 2 ? u16(at + index * 2) : u32(at + index * 4);
    }
    void add(uint64_t offset, uint64_t length) {
        // The order matters: offset is known to be below size_ before the subtraction, which
        // therefore cannot wrap. The minimum length keeps the two marker bytes readable.
        if (length < 4 || offset >= size_ || length > size_ - offset) return;
        if (data_[offset] != 0xFF || data_[offset + 1] != 0xD8) return;
        for (const EmbeddedJpeg& j : found) {
            if (j.offset == offset) return;
        }
        found.push_back({size_t(offset), size_t(length)});
    }

    const uint8_t* data_;
    size_t size_;
    bool bigEndian_;
    int images_ = 0;
    std::set<uint64_t> visited_;
};

}  // namespace

std::vector<EmbeddedJpeg> tiffJpegStreams(const uint8_t* data, size_t size) {
    if (size < 8) return {};
    const bool little = data[0] == 'I' && data[1] == 'I';
    const bool big = data[0] == 'M' && data[1] == 'M';
    if (!little && !big) return {};
    TiffWalk walk(data, size, big);
    const uint32_t first =
        big ? uint32_t(data[4]) << 24 | uint32_t(data[5]) << 16 | uint32_t(data[6]) << 8 | data[7]
            : uint32_t(data[7]) << 24 | uint32_t(data[6]) << 16 | uint32_t(data[5]) << 8 | data[4];
    walk.image(first, 0);
    // A member of a local object is not moved implicitly, so without the move the vector would be
    // copied.
    return std::move(walk.found);
}

}  // namespace vistrel
