#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "pipeline/heif_meta.h"

namespace vistrel {

// A picture's size as a file's own headers give it.
struct PictureSize {
    int64_t width = 0;
    int64_t height = 0;
};

// The largest picture, by area, that decoding any item of the file allocates: what the sequence
// headers of an HEVC or AV1 item declare (in its codec configuration and in its data), and the
// canvas of a grid or overlay item; zero when none can be read. libheif 1.15 holds neither to the
// 'ispe' box, so a file can claim a few pixels there and have the codec and libheif allocate
// gigabytes.
PictureSize heifLargestPicture(const HeifMeta& meta);

// The largest frame an AV1 sequence header (the OBU's payload) allows.
std::optional<PictureSize> av1SequenceHeaderSize(const uint8_t* payload, size_t size);
// The picture size of an HEVC sequence parameter set (the NAL unit, its 2-byte header included).
std::optional<PictureSize> hevcSpsSize(const uint8_t* nal, size_t size);

}  // namespace vistrel
