#pragma once

#include <optional>
#include <string>
#include <vector>

#include "metadata/appraisal.h"
#include "metadata/capture_time.h"

namespace vistrel {

// What the image file itself says: its XMP rating, else its EXIF rating, and its EXIF capture
// time (DateTimeOriginal with SubSecTimeOriginal and OffsetTimeOriginal), read by Exiv2 (JPEG,
// TIFF and DNG, camera raw, HEIF). Only regular files are opened, for reading only; a file Exiv2
// does not know or cannot read gives nothing.
struct EmbeddedMetadata {
    std::optional<int32_t> rating;
    std::optional<CaptureTime> captured;
};
EmbeddedMetadata readEmbeddedMetadata(const std::string& path);

// Everything the grid and the report show of one image.
struct ImageMetadata {
    Appraisal appraisal;
    CaptureTime captured;
    // Why a sidecar could not be read (its parts then come from the next source); empty when all
    // were read.
    std::string errorText;
};

// The rating and the label from the image's XMP sidecars (existingXmpSidecars: base name first,
// each part from the first sidecar holding it), else the rating embedded in the image or its raw
// partners. The capture time from the image, else from its raw partners, else the image's
// modification time. Any thread.
ImageMetadata readImageMetadata(const std::string& imagePath,
                                const std::vector<std::string>& rawPartners);

}  // namespace vistrel
