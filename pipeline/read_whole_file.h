#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vistrel {

struct FreeDeleter {
    void operator()(void* block) const { std::free(block); }
};

// A file's bytes in one malloc'ed block.
struct FileBytes {
    std::unique_ptr<uint8_t[], FreeDeleter> data;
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
std::optional<FileBytes> readWholeFile(const std::string& path, std::string& errorText,
                                       std::string_view signature = {});

// The text for a file that delivered fewer bytes than its size promised.
inline constexpr const char* fileEndedEarlyText = "The file ended before all of it could be read";

}  // namespace vistrel
