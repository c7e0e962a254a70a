/*
 * Reads capture times from EXIF text or a file's modification time, compares them and prints them
 * as ISO 8601. Both sources are reduced to a count of seconds on the local clock, with the offset
 * kept beside it and never subtracted. Sorting therefore ignores the offset, and isoText gets the
 * date back from the count by plain arithmetic, without the time zone database.
 */
#include "metadata/capture_time.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <tuple>

namespace vistrel {

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
    // The year is counted from March, so January and February belong to the year before and a leap
    // day falls at its end.
    year -= month <= 2;
    // Rounds down for negative years too, which keeps yearOfEra within 0 to 399.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    // Months from March on repeat a pattern of 153 days in five months: 1 April gives (153 * 1 +
    // 2) / 5 = 31.
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 400 years have 146097 days; 719468 is the distance from 0000-03-01 to 1970-01-01.
    return era * 146097 + dayOfEra - 719468;
}

bool isLeap(int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must be 1 to 12, as it indexes the table.
int32_t daysInMonth(int64_t year, int32_t month) {
    constexpr int32_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : days[month - 1];
}

// Exactly count digits at text[at].
bool digitsAt(std::string_view text, size_t at, size_t count, int32_t& value) {
    // On failure value may be left untouched or partly read, so callers use it only after true.
    // Nine digits are the most that surely fit.
    if (at + count > text.size()) return false;
    value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\0')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
    return text;
}

}  // namespace

bool capturedBefore(const CaptureTime& a, const CaptureTime& b) {
    const bool aKnown = a.source != CaptureTime::Source::Unknown;
    const bool bKnown = b.source != CaptureTime::Source::Unknown;
    if (aKnown != bKnown) return aKnown;
    // Two unknown times left at their defaults compare equal, so neither comes first.
    return std::tie(a.wallSeconds, a.nanoseconds) < std::tie(b.wallSeconds, b.nanoseconds);
}

std::optional<CaptureTime> exifCaptureTime(std::string_view dateTime, std::string_view subSeconds,
                                           std::string_view offset) {
    dateTime = trimmed(dateTime);
    int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The separators vary in the wild ("2024:05:01", "2024-05-01", a 'T' before the time).
    if (dateTime.size() < 19 || !digitsAt(dateTime, 0, 4, year) ||
        !digitsAt(dateTime, 5, 2, month) || !digitsAt(dateTime, 8, 2, day) ||
        !digitsAt(dateTime, 11, 2, hour) || !digitsAt(dateTime, 14, 2, minute) ||
        !digitsAt(dateTime, 17, 2, second))
        return std::nullopt;
    // The month is checked before daysInMonth uses it. Second 60 admits a leap second, which
    // counts as the first second of the next minute.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) ||
        hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    CaptureTime time;
    time.source = CaptureTime::Source::Exif;
    time.wallSeconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;

    subSeconds = trimmed(subSeconds);
    int32_t fraction = 0;
    // "45" is read as 45 with two digits, then multiplied by ten seven times to give 450000000
    // nanoseconds. More than nine digits leave the time without a fraction.
    if (!subSeconds.empty() && subSeconds.size() <= 9 &&
        digitsAt(subSeconds, 0, subSeconds.size(), fraction)) {
        time.fractionDigits = static_cast<int32_t>(subSeconds.size());
        time.nanoseconds = fraction;
        for (size_t i = subSeconds.size(); i < 9; ++i) time.nanoseconds *= 10;
    }

    offset = trimmed(offset);
    int32_t offsetHours = 0, offsetMinutes = 0;
    // The sign covers hours and minutes together: "-03:30" gives -210.
    if (offset.size() == 6 && (offset[0] == '+' || offset[0] == '-') && offset[3] == ':' &&
        digitsAt(offset, 1, 2, offsetHours) && digitsAt(offset, 4, 2, offsetMinutes) &&
        offsetHours <= 14 && offsetMinutes <= 59)
        time.offsetMinutes = (offset[0] == '-' ? -1 : 1) * (offsetHours * 60 + offsetMinutes);
    return time;
}

CaptureTime fileModifiedTime(int64_t seconds, int32_t nanoseconds) {
    CaptureTime time;
    const time_t t = static_cast<time_t>(seconds);
    struct tm local {};
    // On failure the source is still Unknown, so the time sorts last and prints as empty.
    if (!localtime_r(&t, &local)) return time;
    time.source = CaptureTime::Source::FileModified;
    time.wallSeconds = seconds + local.tm_gmtoff;
    // fractionDigits stays 0: the nanoseconds count in sorting but are not printed.
    time.nanoseconds = nanoseconds;
    time.offsetMinutes = static_cast<int32_t>(local.tm_gmtoff / 60);
    return time;
}

std::string isoText(const CaptureTime& time) {
    if (time.source == CaptureTime::Source::Unknown) return {};
    // Rounds down before 1970: -1 gives day -1 and second 86399 of it, where plain division would
    // give day 0 and a negative time.
    const int64_t days =
        time.wallSeconds >= 0 ? time.wallSeconds / 86400 : (time.wallSeconds - 86399) / 86400;
    const int64_t secondsOfDay = time.wallSeconds - days * 86400;
    // Civil date from days (the inverse of daysFromCivil).
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t dayOfEra = z - era * 146097;
    // Takes out the leap days before dividing by 365, so the last day of a leap year stays in its
    // year: day 1460 gives 1459 / 365 = 3.
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months counted from March as 0, so 10 and 11 are January and February, for which the year
    // goes up by one below.
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    const int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yearOfEra + era * 400 + (month <= 2);

    char text[64];
    int length = std::snprintf(
        text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld",
        static_cast<long long>(year), static_cast<long long>(month), static_cast<long long>(day),
        static_cast<long long>(secondsOfDay / 3600), static_cast<long long>(secondsOfDay / 60 % 60),
        static_cast<long long>(secondsOfDay % 60));
    std::string result(text, static_cast<size_t>(length));
    if (time.fractionDigits > 0) {
        // Padded to nine digits so that leading zeros survive the cut: 5000000 with three digits
        // prints as "005".
        std::snprintf(text, sizeof text, "%09d", time.nanoseconds);
        result += '.';
        result.append(text, static_cast<size_t>(time.fractionDigits));
    }
    if (time.offsetMinutes) {
        const int32_t minutes = *time.offsetMinutes;
        // Split without its sign, so that -210 prints one minus: "-03:30".
        const int32_t magnitude = minutes < 0 ? -minutes : minutes;
        length = std::snprintf(text, sizeof text, "%c%02d:%02d", minutes < 0 ? '-' : '+',
                               magnitude / 60, magnitude % 60);
        result.append(text, static_cast<size_t>(length));
    }
    return result;
}

}  // namespace vistrel
