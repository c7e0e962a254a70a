#include "pipeline/formats/psd.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "pipeline/read_whole_file.h"
#include "platform/error_text.h"
#include "platform/memory_budget.h"

namespace vistrel {

namespace {

constexpr int64_t largestSide = int64_t(1) << 24;
constexpr uint32_t greyMode = 1, rgbMode = 3, cmykMode = 4;

uint32_t be16(const uint8_t* p) {
    return uint32_t(p[0]) << 8 | p[1];
}
uint32_t be32(const uint8_t* p) {
    return be16(p) << 16 | be16(p + 2);
}

// Reads forward through the file, counting where it is, so a section length that points past
// the end is caught before it is followed.
struct Reader {
    std::FILE* file;
    uint64_t size;
    uint64_t at = 0;

    bool read(void* out, size_t count) {
        const size_t got = std::fread(out, 1, count, file);
        at += got;
        return got == count;
    }
    bool skip(uint64_t count) {
        if (count > size - std::min(at, size)) return false;
        if (fseeko(file, off_t(count), SEEK_CUR) != 0) return false;
        at += count;
        return true;
    }
    int byte() {
        const int c = std::getc(file);
        if (c != EOF) ++at;
        return c;
    }
};

// One channel of RLE data (PackBits), decoded as one run of sampleBytes x pixels bytes: each
// first byte of a sample lands in every step-th output byte.
bool unpackChannel(Reader& in, uint8_t* out, uint64_t step, uint64_t pixels, int sampleBytes,
                   std::string& errorText) {
    const uint64_t total = pixels * uint64_t(sampleBytes);
    uint64_t done = 0;
    auto put = [&](uint8_t value) {
        if (done % uint64_t(sampleBytes) == 0) out[done / uint64_t(sampleBytes) * step] = value;
        ++done;
    };
    while (done < total) {
        const int head = in.byte();
        if (head == EOF) {
            errorText = fileTooShortText;
            return false;
        }
        const int n = int8_t(head);
        if (n == -128) continue;
        const uint64_t count = n >= 0 ? uint64_t(n) + 1 : uint64_t(1 - n);
        if (count > total - done) {
            errorText = "bad RLE data";
            return false;
        }
        if (n >= 0) {
            for (uint64_t i = 0; i < count; ++i) {
                const int value = in.byte();
                if (value == EOF) {
                    errorText = fileTooShortText;
                    return false;
                }
                put(uint8_t(value));
            }
        } else {
            const int value = in.byte();
            if (value == EOF) {
                errorText = fileTooShortText;
                return false;
            }
            for (uint64_t i = 0; i < count; ++i) put(uint8_t(value));
        }
    }
    return true;
}

bool readRawChannel(Reader& in, uint8_t* out, uint64_t step, uint64_t pixels, int sampleBytes,
                    std::string& errorText) {
    std::vector<uint8_t> chunk(size_t(65536) * size_t(sampleBytes));
    for (uint64_t done = 0; done < pixels;) {
        const uint64_t count = std::min<uint64_t>(65536, pixels - done);
        if (!in.read(chunk.data(), size_t(count) * size_t(sampleBytes))) {
            errorText = fileTooShortText;
            return false;
        }
        for (uint64_t i = 0; i < count; ++i)
            out[(done + i) * step] = chunk[size_t(i) * size_t(sampleBytes)];
        done += count;
    }
    return true;
}

// The composite is stored matted against white: colour = alpha x true colour + (1 - alpha) x
// white. Taken out as other readers do, in single precision, but clamped: a colour darker than
// the matte allows has no true colour, and converting the out-of-range value would be undefined.
void removeWhiteMatte(uint8_t* pixels, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t* p = pixels + i * 4;
        if (p[3] == 0 || p[3] == 255) continue;
        const float a = p[3] / 255.0f;
        const float ra = 1.0f / a;
        const float inverse = 255.0f * (1 - ra);
        for (int c = 0; c < 3; ++c) p[c] = uint8_t(std::clamp(p[c] * ra + inverse, 0.0f, 255.0f));
    }
}

}  // namespace

std::optional<DecodedImage> readPsd(std::FILE* file, uint64_t fileSize, std::string& errorText) {
    Reader in{file, fileSize};
    uint8_t header[26];
    if (!in.read(header, sizeof header)) {
        errorText = fileTooShortText;
        return std::nullopt;
    }
    if (be32(header) != 0x38425053) {
        errorText = "Corrupt PSD image";
        return std::nullopt;
    }
    if (be16(header + 4) != 1) {
        errorText = "Unsupported version of PSD image";
        return std::nullopt;
    }
    const uint32_t channels = be16(header + 12);
    const int64_t height = be32(header + 14), width = be32(header + 18);
    const uint32_t depth = be16(header + 22);
    if (channels < 1 || channels > 56) {
        errorText = "Unsupported number of channels in PSD image";
        return std::nullopt;
    }
    if (width > largestSide || height > largestSide) {
        errorText = "Very large image (corrupt?)";
        return std::nullopt;
    }
    if (depth != 8 && depth != 16) {
        errorText = "PSD bit depth is not 8 or 16 bit";
        return std::nullopt;
    }
    const uint32_t mode = be16(header + 24);
    if (mode != greyMode && mode != rgbMode && mode != cmykMode) {
        errorText = "PSD is not in grayscale, RGB or CMYK color format";
        return std::nullopt;
    }
    if (mode == cmykMode && channels < 4) {
        errorText = "Unsupported number of channels in PSD image";
        return std::nullopt;
    }
    // Colour mode data, image resources, layers and masks: skipped by their lengths.
    for (int section = 0; section < 3; ++section) {
        uint8_t length[4];
        if (!in.read(length, 4) || !in.skip(be32(length))) {
            errorText = fileTooShortText;
            return std::nullopt;
        }
    }
    uint8_t compressionBytes[2];
    if (!in.read(compressionBytes, 2)) {
        errorText = fileTooShortText;
        return std::nullopt;
    }
    const uint32_t compression = be16(compressionBytes);
    if (compression > 1) {
        errorText = "PSD has an unknown compression format";
        return std::nullopt;
    }
    if (width == 0 || height == 0) {
        errorText = emptyImageText;
        return std::nullopt;
    }
    const uint64_t pixels = uint64_t(width) * uint64_t(height);
    const int sampleBytes = int(depth / 8);
    // The channels read, in order: grey (and alpha), red, green, blue (and alpha), or cyan,
    // magenta, yellow, black (and alpha); the rest are extra channels, never shown.
    const uint32_t colourPlanes = mode == greyMode ? 1 : mode == rgbMode ? 3 : 4;
    const uint32_t planes = std::min(channels, colourPlanes + 1);
    const bool hasAlpha = planes > colourPlanes;
    // Every plane is read; a file too short for them fails before anything is allocated. RLE
    // gives at most 128 bytes for every 2 it stores.
    const uint64_t rowCounts = compression ? uint64_t(height) * channels * 2 : 0;
    const uint64_t planeBytes = pixels * uint64_t(sampleBytes);
    const uint64_t least =
        in.at + rowCounts + planes * (compression ? (planeBytes + 127) / 128 * 2 : planeBytes);
    const uint64_t blockBytes = pixelBlockBytes(width, height);
    // CMYK's alpha needs a plane of its own beside the four inks.
    const uint64_t alphaPlaneBytes = mode == cmykMode && hasAlpha ? pixels : 0;
    if (!fitsPixelBudget(blockBytes + alphaPlaneBytes)) {
        errorText = runtimeErrorText();
        return std::nullopt;
    }
    if (fileSize < least) {
        errorText = fileTooShortText;
        return std::nullopt;
    }
    DecodedImage image(int32_t(width), int32_t(height),
                       static_cast<uint8_t*>(allocatePixels(blockBytes)));
    std::unique_ptr<uint8_t[], FreeDeleter> alphaPlane(
        alphaPlaneBytes ? static_cast<uint8_t*>(std::malloc(alphaPlaneBytes)) : nullptr);
    if (!image.pixels || (alphaPlaneBytes && !alphaPlane)) {
        errorText = errorTextFor(ENOMEM);
        return std::nullopt;
    }
    if (!in.skip(rowCounts)) {
        errorText = fileTooShortText;
        return std::nullopt;
    }
    for (uint32_t plane = 0; plane < planes; ++plane) {
        // Grey's alpha goes to the pixel's alpha byte, CMYK's to its own plane.
        uint8_t* out = image.pixels + (mode == greyMode && plane == 1 ? 3 : plane);
        uint64_t step = 4;
        if (mode == cmykMode && plane == 4) out = alphaPlane.get(), step = 1;
        if (compression ? !unpackChannel(in, out, step, pixels, sampleBytes, errorText)
                        : !readRawChannel(in, out, step, pixels, sampleBytes, errorText)) {
            return std::nullopt;
        }
    }
    for (uint64_t i = 0; i < pixels; ++i) {
        uint8_t* p = image.pixels + i * 4;
        if (mode == greyMode) {
            p[1] = p[2] = p[0];
        } else if (mode == rgbMode) {
            for (uint32_t c = planes; c < 3; ++c) p[c] = 0;  // colours the file lacks
        } else if (mode == cmykMode) {
            // Stored inverted (255 is no ink): each colour is what its ink and black leave.
            for (int c = 0; c < 3; ++c) p[c] = uint8_t((p[c] * p[3] + 127) / 255);
        }
        if (!hasAlpha) {
            p[3] = 255;
        } else if (mode == cmykMode) {
            p[3] = alphaPlane[i];
        }
    }
    if (hasAlpha) removeWhiteMatte(image.pixels, pixels);
    return image;
}

}  // namespace vistrel
