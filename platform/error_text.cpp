#include "platform/error_text.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/utf8.h"

namespace vistrel {

namespace {

// strerror_r comes in two shapes (XSI returns int, GNU returns char*); both are thread-safe.
[[maybe_unused]] const char* pickText(int result, const char* buffer, int errorNumber,
                                      char* fallback, size_t size) {
    if (result == 0) return buffer;
    std::snprintf(fallback, size, "Unknown error %d", errorNumber);
    return fallback;
}

[[maybe_unused]] const char* pickText(const char* result, const char*, int, char*, size_t) {
    return result;
}

}  // namespace

std::string errorTextFor(int errorNumber) {
    char buffer[256] = {};
    char fallback[64] = {};
    return pickText(strerror_r(errorNumber, buffer, sizeof buffer), buffer, errorNumber, fallback,
                    sizeof fallback);
}

std::string runtimeErrorText() {
    return errorTextFor(errno);
}

std::string systemErrorText() {
    return errorTextFor(errno);
}

std::string widenText(const char* text) {
    std::string out;
    if (!text) return out;
    // A stray byte decodes as the character of the same value.
    const std::string_view bytes(text);
    size_t i = 0;
    for (size_t characters = 0; i < bytes.size() && characters < 1023; ++characters)
        appendUtf8(out, nextCodePoint(bytes, i));
    return out;
}

}  // namespace vistrel
