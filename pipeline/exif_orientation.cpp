#include "pipeline/exif_orientation.h"

#include <cstring>
#include <optional>

#include "pipeline/orientation.h"

namespace vistrel {

namespace {

constexpr uint16_t orientationTag = 0x0112;
constexpr uint16_t shortType = 3;

// The TIFF structure inside the segment, in its own byte order.
class TiffBytes {
public:
    TiffBytes(const uint8_t* bytes, size_t size, bool bigEndian)
        : bytes_(bytes), size_(size), big_(bigEndian) {}

    // The caller checks that at + 2 (or + 4) lies inside.
    uint32_t u16(uint64_t at) const {
        const uint8_t* p = bytes_ + at;
        return big_ ? uint32_t(p[0]) << 8 | p[1] : uint32_t(p[1]) << 8 | p[0];
    }
    uint32_t u32(uint64_t at) const {
        return big_ ? u16(at) << 16 | u16(at + 2) : u16(at + 2) << 16 | u16(at);
    }
    bool holds(uint64_t at, uint64_t count) const { return at <= size_ && count <= size_ - at; }

private:
    const uint8_t* bytes_;
    size_t size_;
    bool big_;
};

constexpr uint16_t thumbnailOffsetTag = 0x0201;
constexpr uint16_t thumbnailLengthTag = 0x0202;
constexpr uint16_t longType = 4;

// The TIFF structure's byte order, or none when its header is not one.
std::optional<TiffBytes> tiffBytes(const uint8_t* tiff, size_t size) {
    if (size < 8) return std::nullopt;
    bool big;
    if (tiff[0] == 'I' && tiff[1] == 'I') {
        big = false;
    } else if (tiff[0] == 'M' && tiff[1] == 'M') {
        big = true;
    } else {
        return std::nullopt;
    }
    const TiffBytes t(tiff, size, big);
    if (t.u16(2) != 42) return std::nullopt;
    return t;
}

// The value of a LONG entry of count 1 with this tag in the directory at `directory`.
std::optional<uint32_t> longEntry(const TiffBytes& t, uint64_t directory, uint16_t tag) {
    if (!t.holds(directory, 2)) return std::nullopt;
    const uint32_t entries = t.u16(directory);
    for (uint32_t i = 0; i < entries; ++i) {
        const uint64_t entry = directory + 2 + uint64_t(i) * 12;
        if (!t.holds(entry, 12)) return std::nullopt;
        if (t.u16(entry) != tag) continue;
        if (t.u16(entry + 2) != longType || t.u32(entry + 4) != 1) return std::nullopt;
        return t.u32(entry + 8);
    }
    return std::nullopt;
}

ExifThumbnail thumbnailInTiff(const uint8_t* tiff, size_t size) {
    const std::optional<TiffBytes> t = tiffBytes(tiff, size);
    if (!t) return {};
    const uint64_t first = t->u32(4);
    if (!t->holds(first, 2)) return {};
    const uint64_t next = first + 2 + uint64_t(t->u16(first)) * 12;
    if (!t->holds(next, 4)) return {};
    const uint64_t second = t->u32(next);
    if (second == 0) return {};
    const std::optional<uint32_t> offset = longEntry(*t, second, thumbnailOffsetTag);
    const std::optional<uint32_t> length = longEntry(*t, second, thumbnailLengthTag);
    if (!offset || !length || *length == 0 || !t->holds(*offset, *length)) return {};
    return ExifThumbnail{tiff + *offset, *length};
}

int32_t orientationInTiff(const uint8_t* tiff, size_t size) {
    const std::optional<TiffBytes> parsed = tiffBytes(tiff, size);
    if (!parsed) return 1;
    const TiffBytes& t = *parsed;
    const uint64_t directory = t.u32(4);
    if (!t.holds(directory, 2)) return 1;
    const uint32_t entries = t.u16(directory);
    for (uint32_t i = 0; i < entries; ++i) {
        const uint64_t entry = directory + 2 + uint64_t(i) * 12;
        if (!t.holds(entry, 12)) return 1;
        if (t.u16(entry) != orientationTag) continue;
        // The first such entry decides; a value of another type or count is not guessed at.
        if (t.u16(entry + 2) != shortType || t.u32(entry + 4) != 1) return 1;
        return validOrientation(t.u16(entry + 8));
    }
    return 1;
}

// The TIFF structure of the first APP1 "Exif" segment before the scan; empty when there is none.
struct Bytes {
    const uint8_t* data = nullptr;
    size_t size = 0;
};
Bytes exifTiff(const uint8_t* jpeg, size_t size) {
    if (size < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return {};
    size_t at = 2;
    while (at + 4 <= size) {
        if (jpeg[at] != 0xFF) return {};  // no marker where one must be
        const uint8_t code = jpeg[at + 1];
        if (code == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (code == 0xD9 || code == 0xDA) return {};           // end of image, start of scan
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {  // markers without a length
            at += 2;
            continue;
        }
        const size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (length < 2 || length > size - at - 2) return {};
        const uint8_t* data = jpeg + at + 4;
        const size_t dataSize = length - 2;
        if (code == 0xE1 && dataSize >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0) {
            return Bytes{data + 6, dataSize - 6};
        }
        at += 2 + length;
    }
    return {};
}

}  // namespace

int32_t exifOrientation(const uint8_t* jpeg, size_t size) {
    const Bytes tiff = exifTiff(jpeg, size);
    return tiff.data ? orientationInTiff(tiff.data, tiff.size) : 1;
}

ExifThumbnail exifThumbnail(const uint8_t* jpeg, size_t size) {
    const Bytes tiff = exifTiff(jpeg, size);
    return tiff.data ? thumbnailInTiff(tiff.data, tiff.size) : ExifThumbnail{};
}

}  // namespace vistrel
