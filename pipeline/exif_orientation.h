#pragma once

#include <cstddef>
#include <cstdint>

namespace vistrel {

// The orientation (1 to 8, see orientation.h) that a JPEG file's EXIF data records: the entry of
// tag 0x0112, one SHORT, in the first image directory of the first APP1 "Exif" segment before the
// scan. 1 when there is none, when it holds another value or type, or when anything on the way is
// malformed. Reads only inside the given bytes and follows no offset but the one to the first
// directory, so hostile data can neither loop nor reach past the end; the work is bounded by the
// number of markers before the scan plus one directory of at most 65,535 entries.
int32_t exifOrientation(const uint8_t* jpeg, size_t size);

// The JPEG thumbnail that the same EXIF data carries: the bytes that the second image directory's
// tags 0x0201 (offset) and 0x0202 (length), one LONG each, name inside the segment. Empty when
// there is none or anything on the way is malformed; the same bounds as exifOrientation, plus
// one more directory.
struct ExifThumbnail {
    const uint8_t* data = nullptr;
    size_t size = 0;
};
ExifThumbnail exifThumbnail(const uint8_t* jpeg, size_t size);

}  // namespace vistrel
