#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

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

// Claim, then budget: false with errorText replaced when the claim's peak does not fit the decode
// budget (the budget's text) or the file is shorter than its least length (fileTooShortText).
bool claimAllowsDecode(const HeaderClaim& claim, uint64_t fileBytes, std::string& errorText);

inline uint64_t ceilDiv(uint64_t a, uint64_t b) {
    return a / b + (a % b != 0);
}

}  // namespace vistrel
