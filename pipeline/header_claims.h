#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vistrel {

// What an image header claims, checked before a decoder allocates anything: a header is free to
// lie, so a file of a few bytes must not make a decoder reserve gigabytes or run for minutes.

struct HeaderClaim {
    int64_t width = 0;
    int64_t height = 0;
    // No file shorter than this can hold the pixels the header declares, however it compresses
    // them (the format's best ratio).
    uint64_t leastFileBytes = 0;
    // The most memory the decoder holds at once for this image: the finished pixel block plus
    // its own working copies.
    uint64_t peakBytes = 0;
};

// The first bytes of a file and its size. A head longer than the file holds zeros past its end,
// as stb_image reads them.
struct FileHead {
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    uint64_t fileSize = 0;
};

// BMP, GIF and TGA as stb_image reads them, tried in its order. None when the head is none of
// these or a header stb_image refuses by itself before allocating.
std::optional<HeaderClaim> stbHeaderClaim(const FileHead& head);

// A BMP whose palette size, as stb_image derives it from the pixel-data offset, is negative: the
// offset lies inside the header, and the palette would be read from memory never written.
bool bmpOffsetInsideHeader(const FileHead& head);

// PNG as LodePNG decodes it to 8-bit RGBA: None when the header cannot be read (LodePNG then
// reports why). The file's own bytes, held during the decode, are included in the peak.
std::optional<HeaderClaim> pngHeaderClaim(const uint8_t* file, size_t size);

// The most pixels a GIF LZW stream of this many bytes can produce with codes of at least
// codeBits bits (each code after a clear adds at most one pixel to the longest string so far).
uint64_t mostGifPixels(uint64_t dataBytes, unsigned codeBits);

// A JPEG as libjpeg reads its headers up to the first scan. None when libjpeg refuses the headers
// (the decoder then reports why).
struct JpegClaim {
    int64_t width = 0;
    int64_t height = 0;
    // Huffman coding spends at least one bit on each block's DC coefficient: data behind the first
    // scan header shorter than this cannot hold the picture. 0 for arithmetic coding, whose
    // probable decisions cost less than a bit each, so any length may be sound.
    uint64_t leastFileBytes = 0;
    // What libjpeg itself holds while decoding, at any scale: for progressive and multi-scan files
    // the whole image's coefficients (128 bytes a block, each component padded to whole MCUs),
    // for every file the rows of samples it upsamples and converts.
    uint64_t libraryBytes = 0;
    // More than one scan (progressive or a scan per component): libjpeg reads them all before
    // the first row comes out.
    bool multiScan = false;
    // An Adobe segment: its CMYK or YCCK is stored inverted (255 = no ink), as Adobe writes it.
    bool adobe = false;
};
std::optional<JpegClaim> jpegHeaderClaim(const uint8_t* file, size_t size);

}  // namespace vistrel
