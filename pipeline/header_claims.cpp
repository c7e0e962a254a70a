#include "pipeline/header_claims.h"

#include <lodepng.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

// After <cstdio>: it needs size_t and FILE declared.
#include <jpeglib.h>

namespace vistrel {

namespace {

// stb_image refuses larger sides by itself, before it allocates.
constexpr int64_t stbLargestSide = int64_t(1) << 24;
// Deflate's best ratio: a 258-byte match in two bits.
constexpr uint64_t deflateMostBytesPerByte = 1032;
// stb_image's GIF dictionary holds at most this many codes between clears.
constexpr uint64_t gifCodesPerClear = 8192;

uint32_t le16(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
uint32_t le32(const uint8_t* p) {
    return le16(p) | le16(p + 2) << 16;
}
uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint64_t ceilDiv(uint64_t a, uint64_t b) {
    return a / b + (a % b != 0);
}

bool isBmp(const FileHead& head) {
    if (head.size < 18 || head.bytes[0] != 'B' || head.bytes[1] != 'M') return false;
    const uint32_t headerSize = le32(head.bytes + 14);
    return headerSize == 12 || headerSize == 40 || headerSize == 56 || headerSize == 108 ||
           headerSize == 124;
}

struct BmpHeader {
    int64_t offset, headerSize, width, height, bitsPerPixel, compression;
};

std::optional<BmpHeader> readBmp(const FileHead& head) {
    if (!isBmp(head) || head.size < 34) return std::nullopt;
    const uint8_t* b = head.bytes;
    BmpHeader h{};
    h.offset = int32_t(le32(b + 10));
    h.headerSize = le32(b + 14);
    if (h.headerSize == 12) {
        h.width = le16(b + 18);
        h.height = le16(b + 20);
        h.bitsPerPixel = le16(b + 24);
    } else {
        h.width = le32(b + 18);  // unsigned, as stb_image takes it
        h.height = std::abs(int64_t(int32_t(le32(b + 22))));
        h.bitsPerPixel = le16(b + 28);
        h.compression = int32_t(le32(b + 30));  // signed, as stb_image compares it
    }
    return h;
}

std::optional<HeaderClaim> bmpClaim(const FileHead& head) {
    const std::optional<BmpHeader> h = readBmp(head);
    if (!h || h->offset < 0 || h->compression == 1 || h->compression == 2 || h->compression >= 4) {
        return std::nullopt;  // refused by stb_image before it allocates
    }
    // Sides beyond stb_image's limit are refused here as too large for the budget: a height of
    // -2^31 would overflow in its abs().
    if (h->width > stbLargestSide || h->height > stbLargestSide) {
        return HeaderClaim{h->width, h->height, 0, UINT64_MAX};
    }
    HeaderClaim claim{h->width, h->height, 0, uint64_t(h->width) * uint64_t(h->height) * 4};
    const uint64_t rowBytes =
        ceilDiv(uint64_t(h->width) * uint64_t(std::min<int64_t>(h->bitsPerPixel, 32)), 8);
    claim.leastFileBytes = uint64_t(h->offset) + rowBytes * uint64_t(h->height);
    return claim;
}

bool isGif(const FileHead& head) {
    const uint8_t* b = head.bytes;
    return head.size >= 6 && std::memcmp(b, "GIF8", 4) == 0 && (b[4] == '7' || b[4] == '9') &&
           b[5] == 'a';
}

std::optional<HeaderClaim> gifClaim(const FileHead& head) {
    if (head.size < 13) return std::nullopt;
    const uint8_t* b = head.bytes;
    HeaderClaim claim{le16(b + 6), le16(b + 8), 0, 0};
    const uint64_t screenPixels = uint64_t(claim.width) * uint64_t(claim.height);
    // Picture, background and a byte of history per pixel of the whole screen.
    claim.peakBytes = screenPixels * 9;
    // The image is the whole screen, and only frame data defines its pixels: the data must be
    // able to cover it. Its code size is that of the first frame, if the head reaches it.
    size_t at = 13;
    if (b[10] & 0x80) at += 3u << ((b[10] & 7) + 1);
    const uint64_t dataStart = at;
    unsigned codeBits = 1;
    while (at < head.size) {
        if (b[at] == 0x21) {  // extension: label, then sub-blocks up to an empty one
            at += 2;
            while (at < head.size && b[at] != 0) at += size_t(b[at]) + 1;
            ++at;
            continue;
        }
        if (b[at] != 0x2C || at + 10 > head.size) break;
        at += 10;
        if (b[at - 1] & 0x80) at += 3u << ((b[at - 1] & 7) + 1);
        if (at < head.size && b[at] <= 12) codeBits = b[at] + 1u;
        break;
    }
    // The fewest data bytes whose best-case expansion still covers the screen.
    uint64_t low = 0, high = std::max<uint64_t>(head.fileSize, 1) + screenPixels;
    while (low < high) {
        const uint64_t mid = low + (high - low) / 2;
        if (mostGifPixels(mid, codeBits) >= screenPixels) {
            high = mid;
        } else {
            low = mid + 1;
        }
    }
    claim.leastFileBytes = dataStart + low;
    return claim;
}

std::optional<HeaderClaim> tgaClaim(const FileHead& head) {
    if (head.size < 18) return std::nullopt;
    const uint8_t* b = head.bytes;
    const int mapType = b[1], type = b[2], mapBits = b[7], bits = b[16];
    const bool indexed = mapType == 1;
    auto oneOf = [](int v, std::initializer_list<int> set) {
        return std::find(set.begin(), set.end(), v) != set.end();
    };
    // stb_image's own test of the header, which it runs before anything else.
    if (mapType > 1) return std::nullopt;
    if (indexed
            ? !oneOf(type, {1, 9}) || !oneOf(mapBits, {8, 15, 16, 24, 32}) || !oneOf(bits, {8, 16})
            : !oneOf(type, {2, 3, 10, 11})) {
        return std::nullopt;
    }
    if (!oneOf(bits, {8, 15, 16, 24, 32})) return std::nullopt;
    const uint64_t width = le16(b + 12), height = le16(b + 14);
    if (width < 1 || height < 1) return std::nullopt;

    auto components = [](int bitCount, bool grey) -> uint64_t {
        if (bitCount == 8) return 1;
        if (bitCount == 16 && grey) return 2;
        return bitCount == 32 ? 4 : 3;
    };
    const uint64_t comp =
        indexed ? components(mapBits, false) : components(bits, type == 3 || type == 11);
    const uint64_t pixels = width * height;
    const uint64_t stored = ceilDiv(uint64_t(bits), 8);
    const uint64_t palette = indexed ? uint64_t(le16(b + 5)) * ceilDiv(uint64_t(mapBits), 8) : 0;
    const bool rle = type >= 8;
    HeaderClaim claim{int64_t(width), int64_t(height), 0, 0};
    claim.leastFileBytes =
        18 + b[0] + palette + (rle ? ceilDiv(pixels, 128) * (1 + stored) : pixels * stored);
    // Its own layout first, then the conversion to 4 bytes a pixel beside it.
    claim.peakBytes = pixels * comp + (comp != 4 ? pixels * 4 : 0) + palette;
    return claim;
}

// libjpeg's header reader with an error manager that jumps back instead of exiting, and with
// warnings kept silent. Lives outside the function that sets the jump point, so a jump skips no
// destructor.
struct JpegHeaderReader {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr error;
    std::jmp_buf jump;
};

[[noreturn]] void leaveJpegHeader(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegHeaderReader*>(cinfo->client_data)->jump, 1);
}

void ignoreJpegMessage(j_common_ptr) {}

bool readJpegHeader(JpegHeaderReader& reader, const uint8_t* file, size_t size, JpegClaim& claim) {
    jpeg_decompress_struct& cinfo = reader.cinfo;
    if (setjmp(reader.jump)) return false;
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file, static_cast<unsigned long>(size));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) return false;
    claim.width = cinfo.image_width;
    claim.height = cinfo.image_height;
    // Set up by the first scan header, which jpeg_read_header has read.
    const bool wholeImage = jpeg_has_multiple_scans(&cinfo);
    uint64_t blocks = 0, coefficients = 0, rows = 0;
    const uint64_t mcuColumns =
        ceilDiv(uint64_t(cinfo.image_width), uint64_t(cinfo.max_h_samp_factor) * DCTSIZE);
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& comp = cinfo.comp_info[c];
        const uint64_t across = comp.width_in_blocks, down = comp.height_in_blocks;
        blocks += across * down;
        coefficients += ceilDiv(across, uint64_t(comp.h_samp_factor)) * comp.h_samp_factor *
                        ceilDiv(down, uint64_t(comp.v_samp_factor)) * comp.v_samp_factor *
                        sizeof(JBLOCK);
        // Its samples of an MCU row with the context rows above and below, and their upsampled
        // copy: four MCU rows of the full width at most.
        rows += mcuColumns * uint64_t(cinfo.max_h_samp_factor) * DCTSIZE *
                uint64_t(cinfo.max_v_samp_factor) * DCTSIZE * 4;
    }
    claim.libraryBytes = rows + (wholeImage ? coefficients : 0);
    claim.multiScan = wholeImage;
    claim.adobe = cinfo.saw_Adobe_marker;
    if (!cinfo.arith_code) {
        const uint64_t headers = size - cinfo.src->bytes_in_buffer;
        claim.leastFileBytes = headers + ceilDiv(blocks, 8);
    }
    return true;
}

}  // namespace

std::optional<JpegClaim> jpegHeaderClaim(const uint8_t* file, size_t size) {
    auto reader = std::make_unique<JpegHeaderReader>();
    reader->cinfo.err = jpeg_std_error(&reader->error);
    reader->cinfo.client_data = reader.get();  // kept by jpeg_create_decompress
    reader->error.error_exit = leaveJpegHeader;
    reader->error.output_message = ignoreJpegMessage;
    JpegClaim claim;
    const bool read = readJpegHeader(*reader, file, size, claim);
    jpeg_destroy_decompress(&reader->cinfo);
    if (!read) return std::nullopt;
    return claim;
}

uint64_t mostGifPixels(uint64_t dataBytes, unsigned codeBits) {
    const uint64_t codes = dataBytes * 8 / std::max(1u, codeBits);
    const uint64_t full = codes / gifCodesPerClear, rest = codes % gifCodesPerClear;
    return full * (gifCodesPerClear * (gifCodesPerClear + 1) / 2) + rest * (rest + 1) / 2;
}

std::optional<HeaderClaim> stbHeaderClaim(const FileHead& head) {
    if (isBmp(head)) return bmpClaim(head);
    if (isGif(head)) return gifClaim(head);
    return tgaClaim(head);
}

bool bmpOffsetInsideHeader(const FileHead& head) {
    const std::optional<BmpHeader> h = readBmp(head);
    if (!h || h->bitsPerPixel >= (h->headerSize == 12 ? 24 : 16)) return false;
    const int64_t paletteBytes = h->offset - 14 - (h->headerSize == 12 ? 24 : h->headerSize);
    return paletteBytes < 0;
}

std::optional<HeaderClaim> pngHeaderClaim(const uint8_t* file, size_t size) {
    LodePNGState state;
    lodepng_state_init(&state);
    unsigned width = 0, height = 0;
    const unsigned error = lodepng_inspect(&width, &height, &state, file, size);
    const LodePNGColorMode color = state.info_png.color;
    const bool converts = !(color.colortype == LCT_RGBA && color.bitdepth == 8);
    const uint64_t bits = lodepng_get_bpp(&color);
    lodepng_state_cleanup(&state);
    if (error != 0) return std::nullopt;

    const uint64_t pixels = uint64_t(width) * height;
    HeaderClaim claim{width, height, 0, UINT64_MAX};
    if (pixels > uint64_t(1) << 40) return claim;  // beyond any budget; the sums below would wrap
    const uint64_t raw = ceilDiv(uint64_t(width) * bits, 8) * height;
    // Filter bytes, and for interlaced images those of every pass and its padding.
    const uint64_t scanlines = raw + 4 * (uint64_t(height) + 8);
    uint64_t idat = 0;
    for (size_t at = 8; at + 12 <= size;) {
        const uint64_t length = be32(file + at);
        if (std::memcmp(file + at + 4, "IDAT", 4) == 0)
            idat += std::min<uint64_t>(length, size - at - 8);
        at += std::min<uint64_t>(length + 12, size);
    }
    claim.leastFileBytes = (size - std::min<uint64_t>(idat, size)) +
                           ceilDiv(pixels * bits / 8, deflateMostBytesPerByte);
    // The file stays in memory throughout; then the compressed data beside the inflated rows,
    // the rows beside the unfiltered image, the image beside its 8-bit RGBA conversion.
    claim.peakBytes =
        size + std::max({size + scanlines, scanlines + raw, converts ? raw + pixels * 4 : 0});
    return claim;
}

}  // namespace vistrel
