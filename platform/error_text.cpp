#include "platform/error_text.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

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

// Length of the valid UTF-8 sequence at text, or 0 when the byte there starts none.
size_t validSequenceLength(const unsigned char* text) {
    const unsigned char lead = text[0];
    if (lead < 0x80) return 1;
    size_t length;
    uint32_t minimum;
    uint32_t code;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, minimum = 0x80, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, minimum = 0x800, code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, minimum = 0x10000, code = lead & 0x07;
    } else {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        // A zero byte ends the text and fails this test, so nothing past it is read.
        if ((text[i] & 0xC0) != 0x80) return 0;
        code = code << 6 | (text[i] & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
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
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    for (size_t characters = 0; *p && characters < 1023; ++characters) {
        const size_t length = validSequenceLength(p);
        if (length > 0) {
            out.append(reinterpret_cast<const char*>(p), length);
            p += length;
        } else {
            // A stray byte stands for the character of the same value.
            out.push_back(char(0xC0 | *p >> 6));
            out.push_back(char(0x80 | (*p & 0x3F)));
            ++p;
        }
    }
    return out;
}
