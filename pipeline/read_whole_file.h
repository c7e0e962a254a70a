#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/pixel_block_cache.h"

namespace vistrel {

struct FreeDeleter {
    void operator()(void* block) const { std::free(block); }
};

// Frees a block from malloc, or gives one from the thread's block cache back (capacity > 0).
struct FileBlockDeleter {
    uint64_t capacity = 0;
    void operator()(uint8_t* block) const {
        if (capacity > 0) {
            giveBackPixelBlock(block, capacity);
        } else {
            std::free(block);
        }
    }
};

// A file's bytes in one block.
struct FileBytes {
    std::unique_ptr<uint8_t[], FileBlockDeleter> data;
    size_t size = 0;
};

// The first bytes of every JPEG and every PNG file, as their libraries check them.
inline constexpr std::string_view jpegSignature{"\xFF\xD8", 2};
inline constexpr std::string_view pngSignature{"\x89PNG\r\n\x1A\n", 8};

// Reads the whole file; on failure returns none and sets errorText (the system's text, or a text
// of its own when the file ends before the size it had when it was opened). The file's bytes
// count against the pixel budget: a larger file fails as an allocation ("Cannot allocate memory").
// With a signature, a file that does not start with it is not read further than its first bytes:
// they are returned alone, enough for the decoder to fail on them with its own text, so a huge
// file that cannot be an image of its kind costs neither the time nor the memory to read it.
// With inCachedBlock, the bytes go into a block of the thread's block cache: a large file read one
// after the other (a camera raw file) then costs no page fault a page each time.
std::optional<FileBytes> readWholeFile(const std::string& path, std::string& errorText,
                                       std::string_view signature = {}, bool inCachedBlock = false);

// A JPEG file read as readWholeFile reads it with jpegSignature, but only as far as a decoder can
// use it: up to its end-of-image marker (anything behind it is ignored by libjpeg), or up to the
// first run of bytes no JPEG can hold, which is where reading stops: more than jpegMostJunkBytes
// between two segments, or a scan's entropy-coded data longer than the most its frame's blocks can
// take (jpegMost*BytesPerBlock each). The bytes read count against the budget as they arrive.
std::optional<FileBytes> readJpegFile(const std::string& path, std::string& errorText);

// Bytes that are no marker between two segments (fill bytes before a marker included): libjpeg
// skips them, and damaged files hold a few; a longer run is no JPEG.
inline constexpr uint64_t jpegMostJunkBytes = 65536;
// An upper bound on the bytes of a scan per block of its frame. Huffman: a 16-bit code and up to 15
// bits of value for each of 64 coefficients, doubled by 0xFF stuffing, and a restart marker: under
// 1 KiB. Arithmetic coding: each of a block's at most ~2,200 binary decisions costs at most 16 bits
// (the smallest probability the coder's table holds), doubled by stuffing: under 16 KiB.
inline constexpr uint64_t jpegMostHuffmanBytesPerBlock = 1024;
inline constexpr uint64_t jpegMostArithmeticBytesPerBlock = 16384;

// The text for a file that delivered fewer bytes than its size promised.
inline constexpr const char* fileEndedEarlyText = "The file ended before all of it could be read";

}  // namespace vistrel
