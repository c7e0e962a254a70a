#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vistrel {

// When a photograph was taken, as the camera's clock showed it. Cameras of one shoot share the
// local time far more often than they record an offset, so times compare by the local clock.
struct CaptureTime {
    enum class Source : uint8_t { Unknown, Exif, FileModified };
    Source source = Source::Unknown;
    int64_t wallSeconds = 0;  // the local date and time, counted from 1970-01-01 00:00 as if UTC
    int32_t nanoseconds = 0;
    int32_t fractionDigits = 0;  // sub-second digits as stored (0 to 9), kept for printing
    std::optional<int32_t> offsetMinutes;  // east of UTC, where known
    bool operator==(const CaptureTime&) const = default;
};

// Earlier first; an unknown time after every known one.
bool capturedBefore(const CaptureTime& a, const CaptureTime& b);

// The EXIF fields DateTimeOriginal ("2024:05:01 14:03:22"), SubSecTimeOriginal ("45": digits of
// a fraction, may be empty or padded with spaces) and OffsetTimeOriginal ("+02:00", may be empty).
// None for a date that is not a real one (a camera's "0000:00:00 00:00:00" among them); a bad
// fraction or offset is left out.
std::optional<CaptureTime> exifCaptureTime(std::string_view dateTime, std::string_view subSeconds,
                                           std::string_view offset);

// A file's modification time (seconds since the epoch, UTC) as the local clock showed it.
CaptureTime fileModifiedTime(int64_t seconds, int32_t nanoseconds);

// ISO 8601: "2024-05-01T14:03:22.45+02:00", without fraction or offset where there is none;
// empty when unknown.
std::string isoText(const CaptureTime& time);

}  // namespace vistrel
