/*
 * Decodes BMP files into a block of top-down RGBA rows, and tells from a file's first bytes
 * whether it belongs to this reader. Both entry points start from parse, which brings the
 * differing header layouts into one Header but checks little beyond the signature and the header
 * size, so readBmp must refuse bad values before it computes sizes or allocates. It then loads the
 * palette, seeks to the pixels and hands over to readRle or readRaw. These share one Reader, whose
 * file position carries over from step to step, and one Canvas, which maps stored rows to image
 * rows.
 */
#include "pipeline/formats/bmp.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "platform/error_text.h"
#include "platform/memory_budget.h"

namespace vistrel {

namespace {

// With both sides at most 2^24, a block of 4 bytes a pixel stays within 2^50, so the 64-bit size
// sums in readBmp cannot wrap.
constexpr int64_t largestSide = int64_t(1) << 24;
constexpr int32_t rle8 = 1, rle4 = 2, bitFields = 3;

// Returns 32 bits so that le32 can shift the upper half into place without touching a sign bit.
uint32_t le16(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
uint32_t le32(const uint8_t* p) {
    return le16(p) | le16(p + 2) << 16;
}

// The offset counts from the start of the file, while headerSize leaves out the 14-byte file
// header before it. The height is never negative, its sign being kept in topDown; the width can
// still be negative here and is refused by readBmp.
struct Header {
    int64_t offset = 0, headerSize = 0, width = 0, height = 0, bits = 0;
    int32_t compression = 0;
    uint32_t colours = 0;  // palette entries the header announces, 0 for "as many as fit"
    bool topDown = false;
    bool os2v2 = false;  // OS/2 2.x: its compression numbers mean other things
    // Where each of red, green and blue lies in a 16 or 32-bit pixel.
    std::array<uint32_t, 3> masks{};
};

// The byte a channel's bits stand for, its bits repeated below themselves (5 bits abcde give
// abcdeabc), so that all ones is 255.
uint8_t widened(uint32_t pixel, uint32_t mask) {
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask), bits = std::popcount(mask);
    // For mask 0x03E0 the shift is 5 and the width 5 bits, so pixel 0x02C0 gives 10110; two rounds
    // make 1011010110, and dropping the lowest 2 bits leaves 10110101. A mask wider than 8 bits
    // takes one round and keeps its top 8. The sum is 64 bits wide because a full 32-bit mask
    // shifts by 32.
    const uint64_t value = (pixel & mask) >> shift;
    uint64_t out = 0;
    int filled = 0;
    while (filled < 8) {
        out = out << bits | value;
        filled += bits;
    }
    return uint8_t(out >> (filled - 8));
}

// Needs only as many bytes as the fields it reads, and returns none for a missing signature, a
// short head or an unlisted header size. Depth, compression and dimensions pass through unchecked.
std::optional<Header> parse(const uint8_t* b, size_t size) {
    if (size < 26 || b[0] != 'B' || b[1] != 'M') return std::nullopt;
    Header h;
    h.offset = le32(b + 10);
    h.headerSize = le32(b + 14);
    // OS/2 1.x: unsigned 16-bit sides, rows bottom-up and no compression field, so the defaults
    // stand for the rest.
    if (h.headerSize == 12) {
        h.width = le16(b + 18);
        h.height = le16(b + 20);
        h.bits = le16(b + 24);
        return h;
    }
    // OS/2 2.x: Windows' fields, as many of them as its header holds (16 bytes at least, 64 at
    // most), the rest zero.
    h.os2v2 = h.headerSize == 16 || h.headerSize == 64;
    // The last field read unconditionally below ends at byte 50.
    if (size < 50 || (!h.os2v2 && h.headerSize != 40 && h.headerSize != 56 && h.headerSize != 108 &&
                      h.headerSize != 124)) {
        return std::nullopt;
    }
    h.width = int32_t(le32(b + 18));
    const int32_t height = int32_t(le32(b + 22));
    h.topDown = height < 0;
    // Widened before the sign is dropped, since -2^31 has no positive 32-bit counterpart.
    h.height = std::abs(int64_t(height));
    h.bits = le16(b + 28);
    // The short header ends at byte 30, right after the depth; the bytes behind it are not
    // compression or colour count.
    if (h.os2v2 && h.headerSize == 16) return h;
    h.compression = int32_t(le32(b + 30));
    h.colours = le32(b + 46);
    // Defaults for raw pixels, 5-5-5 for 16 bits; they also stay when the head is too short to
    // hold the file's own masks.
    if (h.bits == 16) h.masks = {0x7C00, 0x03E0, 0x001F};
    if (h.bits == 32) h.masks = {0xFF0000, 0x00FF00, 0x0000FF};
    // Behind a 40-byte header, inside the larger ones.
    if (!h.os2v2 && h.compression == bitFields && size >= 66)
        h.masks = {le32(b + 54), le32(b + 58), le32(b + 62)};
    return h;
}

// Reads through the file, counting where it is.
struct Reader {
    std::FILE* file;
    uint64_t at = 0;

    bool read(void* out, size_t count) {
        const size_t got = std::fread(out, 1, count, file);
        at += got;
        return got == count;
    }
    // Seeking past the end of a file usually succeeds, so it is the next read that notices a file
    // cut short.
    bool seek(uint64_t offset) {
        if (fseeko(file, off_t(offset), SEEK_SET) != 0) return false;
        at = offset;
        return true;
    }
    // An int, so that EOF stays distinct from the byte 255.
    int byte() {
        const int c = std::getc(file);
        if (c != EOF) ++at;
        return c;
    }
};

using Palette = std::array<std::array<uint8_t, 4>, 256>;

// Writes one index at (x, y) of the stored rows, turned into the image's top-down order.
struct Canvas {
    uint8_t* pixels;
    int64_t width, height;
    bool topDown;
    const Palette& palette;

    // The caller keeps x and row inside the picture. In a bottom-up image of height 100, stored
    // row 0 lands in row 99.
    void put(int64_t x, int64_t row, uint32_t index) {
        const int64_t y = topDown ? row : height - 1 - row;
        std::memcpy(pixels + (y * width + x) * 4, palette[index & 255].data(), 4);
    }
};

bool readRaw(Reader& in, const Header& h, Canvas& canvas, std::string& errorText) {
    // Stored rows are padded to 4 bytes: 5 pixels of 24 bits take 15 bytes and occupy 16.
    const uint64_t rowBytes = (uint64_t(h.width) * uint64_t(h.bits) + 31) / 32 * 4;
    std::vector<uint8_t> row(rowBytes);
    for (int64_t r = 0; r < h.height; ++r) {
        if (!in.read(row.data(), row.size())) {
            errorText = fileTooShortText;
            return false;
        }
        const int64_t y = h.topDown ? r : h.height - 1 - r;
        uint8_t* out = canvas.pixels + y * h.width * 4;
        for (int64_t x = 0; x < h.width; ++x, out += 4) {
            if (h.bits == 24) {
                const uint8_t* p = &row[size_t(x) * 3];
                // Stored as blue, green, red.
                out[0] = p[2], out[1] = p[1], out[2] = p[0], out[3] = 255;
            } else if (h.bits == 16 || h.bits == 32) {
                const uint8_t* p = &row[size_t(x) * size_t(h.bits / 8)];
                const uint32_t v = h.bits == 16 ? le16(p) : le32(p);
                for (int c = 0; c < 3; ++c) out[c] = widened(v, h.masks[size_t(c)]);
                out[3] = 255;
            } else {
                // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 starts at bit 12,
                // which is byte 1 with shift 0, its low half; x = 2 gets shift 4, the high half.
                const uint64_t bit = uint64_t(x) * uint64_t(h.bits);
                const uint32_t index =
                    row[size_t(bit / 8)] >> (8 - h.bits - bit % 8) & ((1u << h.bits) - 1);
                canvas.put(x, r, index);
            }
        }
    }
    return true;
}

// RLE8 and RLE4: runs, literal runs padded to 16 bits, end of line, end of picture and a jump
// ahead. Nothing written outside the picture; a stream that stops early leaves the rest as it is.
bool readRle(Reader& in, const Header& h, Canvas& canvas, std::string& errorText) {
    const bool four = h.compression == rle4;
    int64_t x = 0, row = 0;
    // x advances even when nothing is written, so a run past the right edge is cut off there and
    // does not wrap into the next row.
    auto put = [&](uint32_t index) {
        if (x < h.width && row < h.height) canvas.put(x, row, index);
        ++x;
    };
    // Filling the last row ends the loop too, so the end-of-picture code may be absent. A file
    // that ends before either is a failure.
    while (row < h.height) {
        const int count = in.byte(), value = in.byte();
        if (count == EOF || value == EOF) {
            errorText = fileTooShortText;
            return false;
        }
        if (count > 0) {
            // An RLE4 run alternates the two halves of its byte, high first: count 5 with 0x12
            // gives 1, 2, 1, 2, 1.
            for (int i = 0; i < count; ++i) put(four ? (i % 2 ? value & 15 : value >> 4) : value);
        } else if (value == 0) {
            x = 0;
            ++row;
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            const int dx = in.byte(), dy = in.byte();
            if (dx == EOF || dy == EOF) {
                errorText = fileTooShortText;
                return false;
            }
            // Relative to the current position: unlike end of line, a jump keeps the column and
            // adds to it.
            x += dx;
            row += dy;
        } else {
            // Five RLE4 literals take 3 bytes, whose last low half is not a pixel, and then one
            // padding byte to make the count even.
            const int bytes = four ? (value + 1) / 2 : value;
            for (int i = 0; i < bytes; ++i) {
                const int v = in.byte();
                if (v == EOF) {
                    errorText = fileTooShortText;
                    return false;
                }
                if (!four) {
                    put(uint32_t(v));
                    continue;
                }
                put(uint32_t(v) >> 4);
                if (2 * i + 1 < value) put(uint32_t(v) & 15);
            }
            if (bytes % 2 && in.byte() == EOF) {
                errorText = fileTooShortText;
                return false;
            }
        }
    }
    return true;
}

}  // namespace

bool bmpNeedsOwnReader(const FileHead& head) {
    const std::optional<Header> h = parse(head.bytes, head.size);
    if (!h) return false;
    if (h->os2v2 || h->compression == rle8 || h->compression == rle4) return true;
    // A palette, or anything else, between the header (with its masks) and the pixels.
    const bool gap = h->offset > 14 + h->headerSize + (h->headerSize == 40 ? 12 : 0);
    // Masks behind a 40-byte header are no gap: there pixels at 66 are left to stb_image, pixels
    // at 70 come here.
    if (h->compression == bitFields) return (h->bits == 16 || h->bits == 32) && gap;
    if (h->compression != 0) return false;
    if (h->bits == 1 || h->bits == 4 || h->bits == 8) return true;
    // Raw pixels have no masks before them, so here any distance from the header counts.
    return (h->bits == 16 || h->bits == 24) && h->offset > 14 + h->headerSize;
}

std::optional<DecodedImage> readBmp(std::FILE* file, uint64_t fileSize, std::string& errorText) {
    Reader in{file};
    // Room for the file header, a 40-byte header and three masks: 14 + 40 + 12.
    uint8_t head[66] = {};
    const size_t got = std::fread(head, 1, sizeof head, file);
    in.at = got;
    const std::optional<Header> h = parse(head, got);
    if (!h) {
        errorText = "Corrupt BMP";
        return std::nullopt;
    }
    const bool rle = h->compression == rle8 || h->compression == rle4;
    const bool indexed = h->bits <= 8;
    // Guarantees what the row readers rely on: a depth they can unpack, and a palette depth for
    // every RLE stream.
    if ((h->compression == rle8 && h->bits != 8) || (h->compression == rle4 && h->bits != 4) ||
        (h->compression == bitFields && (h->os2v2 || (h->bits != 16 && h->bits != 32))) ||
        h->compression < 0 || h->compression > bitFields || (rle && h->topDown) ||
        (h->bits != 1 && h->bits != 4 && h->bits != 8 && h->bits != 16 && h->bits != 24 &&
         h->bits != 32)) {
        errorText = "Corrupt BMP";
        return std::nullopt;
    }
    if (h->width == 0 || h->height == 0) {
        errorText = emptyImageText;
        return std::nullopt;
    }
    if (h->width < 0 || h->width > largestSide || h->height > largestSide) {
        errorText = "Very large image (corrupt?)";
        return std::nullopt;
    }
    const uint64_t blockBytes = pixelBlockBytes(h->width, h->height);
    if (!fitsPixelBudget(blockBytes)) {
        errorText = runtimeErrorText();
        return std::nullopt;
    }
    const uint64_t rowBytes = (uint64_t(h->width) * uint64_t(h->bits) + 31) / 32 * 4;
    // An RLE stream's length cannot be told from the dimensions, so readRle finds a short one as
    // it goes.
    if (!rle && fileSize < uint64_t(h->offset) + rowBytes * uint64_t(h->height)) {
        errorText = fileTooShortText;
        return std::nullopt;
    }

    // The palette: what lies between the header and the pixels, as many entries as fit (or as the
    // header announces, if fewer), 3 bytes each for OS/2 1.x and 4 for Windows.
    Palette palette{};
    for (auto& colour : palette) colour = {0, 0, 0, 255};
    if (indexed) {
        const int entryBytes = h->headerSize == 12 ? 3 : 4;
        const int64_t paletteStart = 14 + h->headerSize;
        // With a 40-byte header and pixels at 118, (118 - 54) / 4 gives 16 entries. An offset
        // inside the header gives zero or less and is refused below.
        int64_t entries = std::min<int64_t>((h->offset - paletteStart) / entryBytes, 256);
        if (h->colours > 0) entries = std::min<int64_t>(entries, h->colours);
        if (entries < 1) {
            errorText = "Corrupt BMP";
            return std::nullopt;
        }
        if (!in.seek(uint64_t(paletteStart))) {
            errorText = fileTooShortText;
            return std::nullopt;
        }
        uint8_t entry[4];
        for (int64_t i = 0; i < entries; ++i) {
            if (!in.read(entry, size_t(entryBytes))) {
                errorText = fileTooShortText;
                return std::nullopt;
            }
            palette[size_t(i)] = {entry[2], entry[1], entry[0], 255};
        }
        // Lets Canvas look up any 8-bit index without a range check.
        for (int64_t i = entries; i < 256; ++i) palette[size_t(i)] = palette[0];
    }
    if (!in.seek(uint64_t(h->offset))) {
        errorText = fileTooShortText;
        return std::nullopt;
    }
    DecodedImage image = DecodedImage::withCachedBlock(int32_t(h->width), int32_t(h->height));
    if (!image.pixels) {
        errorText = runtimeErrorText();
        return std::nullopt;
    }
    Canvas canvas{image.pixels, h->width, h->height, h->topDown, palette};
    // readRle writes only the pixels its stream names, so the others need their colour beforehand;
    // readRaw writes every pixel.
    if (rle) {
        for (int64_t i = 0; i < h->width * h->height; ++i) {
            std::memcpy(image.pixels + i * 4, palette[0].data(), 4);
        }
    }
    if (!(rle ? readRle(in, *h, canvas, errorText) : readRaw(in, *h, canvas, errorText))) {
        return std::nullopt;
    }
    return image;
}

}  // namespace vistrel
