#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <vector>

#include "metadata/capture_order.h"
#include "metadata/capture_time.h"

using namespace vistrel;

namespace {

TEST(ExifCaptureTime, ReadsDateSubSecondsAndOffsetAsStored) {
    struct Case {
        const char* dateTime;
        const char* subSeconds;
        const char* offset;
        const char* iso;  // empty: no time
    };
    const Case cases[] = {
        {"2024:05:01 14:03:22", "", "", "2024-05-01T14:03:22"},
        {"2024:05:01 14:03:22", "45", "+02:00", "2024-05-01T14:03:22.45+02:00"},
        {"2024:05:01 14:03:22", "007 ", "-05:30", "2024-05-01T14:03:22.007-05:30"},
        {"2024-05-01T14:03:22", "", "+00:00", "2024-05-01T14:03:22+00:00"},
        {"2024:02:29 00:00:00 ", "", "", "2024-02-29T00:00:00"},
        {"1969:12:31 23:59:59", "", "", "1969-12-31T23:59:59"},
        // A bad fraction or offset is left out; a date that is none gives no time.
        {"2024:05:01 14:03:22", "4x", "+2", "2024-05-01T14:03:22"},
        {"2023:02:29 10:00:00", "", "", ""},
        {"0000:00:00 00:00:00", "", "", ""},
        {"    :  :     :  :  ", "", "", ""},
        {"2024:05:01", "", "", ""},
        {"2024:13:01 10:00:00", "", "", ""},
        {"2024:05:01 24:00:00", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dateTime);
        const auto time = exifCaptureTime(c.dateTime, c.subSeconds, c.offset);
        EXPECT_EQ(time ? isoText(*time) : "", c.iso);
    }
    EXPECT_EQ(isoText(CaptureTime{}), "");
}

// The local clock decides, whatever offset the camera wrote; sub-seconds break ties; an unknown
// time sorts last; equal times keep the name order given.
TEST(CaptureOrder, SortsByLocalClockAndKeepsNameOrderForTies) {
    auto at = [](const char* dateTime, const char* sub = "", const char* offset = "") {
        return *exifCaptureTime(dateTime, sub, offset);
    };
    const std::vector<CaptureTime> times = {
        at("2024:05:01 14:00:00", "", "+02:00"),  // 0
        CaptureTime{},                            // 1: unknown
        at("2024:05:01 13:00:00", "", "-05:00"),  // 2: later as an instant, earlier on the clock
        at("2024:05:01 14:00:00", "5"),           // 3
        at("2024:05:01 14:00:00", "", ""),        // 4: ties with 0
        at("2023:12:31 23:59:59"),                // 5
        CaptureTime{},                            // 6: unknown, after 1
    };
    EXPECT_EQ(captureOrder(times), (std::vector<int32_t>{5, 2, 0, 4, 3, 1, 6}));
    EXPECT_TRUE(captureOrder({}).empty());
}

TEST(FileModifiedTime, IsTheLocalClockWithItsOffset) {
    const char* zone = std::getenv("TZ");
    const std::string saved = zone ? zone : "";
    ::setenv("TZ", "UTC-3", 1);  // POSIX sign: three hours east
    ::tzset();
    const CaptureTime time = fileModifiedTime(1714572202, 5);  // 2024-05-01 14:03:22 UTC
    EXPECT_EQ(time.source, CaptureTime::Source::FileModified);
    EXPECT_EQ(isoText(time), "2024-05-01T17:03:22+03:00");
    if (zone)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
