#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

struct FreeDeleter {
    void operator()(void* block) const { std::free(block); }
};

// A file's bytes in one malloc'ed block.
struct FileBytes {
    std::unique_ptr<uint8_t[], FreeDeleter> data;
    size_t size = 0;
};

// Reads the whole file; on failure returns none and sets errorText (the system's text, or a text
// of its own when the file ends before the size it had when it was opened).
std::optional<FileBytes> readWholeFile(const std::string& path, std::string& errorText);

// The text for a file that delivered fewer bytes than its size promised.
inline constexpr const char* fileEndedEarlyText = "The file ended before all of it could be read";
