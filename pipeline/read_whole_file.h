#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/pixel_block_cache.h"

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

// The text for a file that delivered fewer bytes than its size promised.
inline constexpr const char* fileEndedEarlyText = "The file ended before all of it could be read";
