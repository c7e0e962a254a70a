#include "pipeline/formats/stb.h"

#include <fcntl.h>
#include <stb_image.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "pipeline/formats/bmp.h"
#include "pipeline/formats/psd.h"
#include "pipeline/header_claims.h"
#include "platform/error_text.h"
#include "platform/memory_budget.h"

namespace vistrel {

extern "C" void clearStbFailureReason(void);

namespace {

// stb_image refuses larger sides by itself, before it allocates.
constexpr int64_t stbLargestSide = int64_t(1) << 24;
// stb_image's GIF dictionary holds at most this many codes between clears.
constexpr uint64_t gifCodesPerClear = 8192;

uint32_t le16(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
uint32_t le32(const uint8_t* p) {
    return le16(p) | le16(p + 2) << 16;
}
bool isBmp(const FileHead& head) {
    if (head.size < 18 || head.bytes[0] != 'B' || head.bytes[1] != 'M') return false;
    const uint32_t headerSize = le32(head.bytes + 14);
    return headerSize == 12 || headerSize == 40 || headerSize == 56 || headerSize == 108 ||
           headerSize == 124;
}

struct BmpHeader {
    int64_t offset, headerSize, width, height, bitsPerPixel, compression;
};

std::optional<BmpHeader> readBmp(const FileHead& head) {
    if (!isBmp(head) || head.size < 34) return std::nullopt;
    const uint8_t* b = head.bytes;
    BmpHeader h{};
    h.offset = int32_t(le32(b + 10));
    h.headerSize = le32(b + 14);
    if (h.headerSize == 12) {
        h.width = le16(b + 18);
        h.height = le16(b + 20);
        h.bitsPerPixel = le16(b + 24);
    } else {
        h.width = le32(b + 18);  // unsigned, as stb_image takes it
        h.height = std::abs(int64_t(int32_t(le32(b + 22))));
        h.bitsPerPixel = le16(b + 28);
        h.compression = int32_t(le32(b + 30));  // signed, as stb_image compares it
    }
    return h;
}

std::optional<HeaderClaim> bmpClaim(const FileHead& head) {
    const std::optional<BmpHeader> h = readBmp(head);
    if (!h || h->offset < 0 || h->compression == 1 || h->compression == 2 || h->compression >= 4) {
        return std::nullopt;  // refused by stb_image before it allocates
    }
    // Sides beyond stb_image's limit are refused here as too large for the budget: a height of
    // -2^31 would overflow in its abs().
    if (h->width > stbLargestSide || h->height > stbLargestSide) {
        return HeaderClaim{h->width, h->height, 0, UINT64_MAX};
    }
    HeaderClaim claim{h->width, h->height, 0, uint64_t(h->width) * uint64_t(h->height) * 4};
    const uint64_t rowBytes =
        ceilDiv(uint64_t(h->width) * uint64_t(std::min<int64_t>(h->bitsPerPixel, 32)), 8);
    claim.leastFileBytes = uint64_t(h->offset) + rowBytes * uint64_t(h->height);
    return claim;
}

bool isGif(const FileHead& head) {
    const uint8_t* b = head.bytes;
    return head.size >= 6 && std::memcmp(b, "GIF8", 4) == 0 && (b[4] == '7' || b[4] == '9') &&
           b[5] == 'a';
}

std::optional<HeaderClaim> gifClaim(const FileHead& head) {
    if (head.size < 13) return std::nullopt;
    const uint8_t* b = head.bytes;
    HeaderClaim claim{le16(b + 6), le16(b + 8), 0, 0};
    const uint64_t screenPixels = uint64_t(claim.width) * uint64_t(claim.height);
    // Picture, background and a byte of history per pixel of the whole screen.
    claim.peakBytes = screenPixels * 9;
    // The image is the whole screen, and only frame data defines its pixels: the data must be
    // able to cover it. Its code size is that of the first frame, if the head reaches it.
    size_t at = 13;
    if (b[10] & 0x80) at += 3u << ((b[10] & 7) + 1);
    const uint64_t dataStart = at;
    unsigned codeBits = 1;
    while (at < head.size) {
        if (b[at] == 0x21) {  // extension: label, then sub-blocks up to an empty one
            at += 2;
            while (at < head.size && b[at] != 0) at += size_t(b[at]) + 1;
            ++at;
            continue;
        }
        if (b[at] != 0x2C || at + 10 > head.size) break;
        at += 10;
        if (b[at - 1] & 0x80) at += 3u << ((b[at - 1] & 7) + 1);
        if (at < head.size && b[at] <= 12) codeBits = b[at] + 1u;
        break;
    }
    // The fewest data bytes whose best-case expansion still covers the screen.
    uint64_t low = 0, high = std::max<uint64_t>(head.fileSize, 1) + screenPixels;
    while (low < high) {
        const uint64_t mid = low + (high - low) / 2;
        if (mostGifPixels(mid, codeBits) >= screenPixels) {
            high = mid;
        } else {
            low = mid + 1;
        }
    }
    claim.leastFileBytes = dataStart + low;
    return claim;
}

std::optional<HeaderClaim> tgaClaim(const FileHead& head) {
    if (head.size < 18) return std::nullopt;
    const uint8_t* b = head.bytes;
    const int mapType = b[1], type = b[2], mapBits = b[7], bits = b[16];
    const bool indexed = mapType == 1;
    auto oneOf = [](int v, std::initializer_list<int> set) {
        return std::find(set.begin(), set.end(), v) != set.end();
    };
    // stb_image's own test of the header, which it runs before anything else.
    if (mapType > 1) return std::nullopt;
    if (indexed
            ? !oneOf(type, {1, 9}) || !oneOf(mapBits, {8, 15, 16, 24, 32}) || !oneOf(bits, {8, 16})
            : !oneOf(type, {2, 3, 10, 11})) {
        return std::nullopt;
    }
    if (!oneOf(bits, {8, 15, 16, 24, 32})) return std::nullopt;
    const uint64_t width = le16(b + 12), height = le16(b + 14);
    if (width < 1 || height < 1) return std::nullopt;

    auto components = [](int bitCount, bool grey) -> uint64_t {
        if (bitCount == 8) return 1;
        if (bitCount == 16 && grey) return 2;
        return bitCount == 32 ? 4 : 3;
    };
    const uint64_t comp =
        indexed ? components(mapBits, false) : components(bits, type == 3 || type == 11);
    const uint64_t pixels = width * height;
    const uint64_t stored = ceilDiv(uint64_t(bits), 8);
    const uint64_t palette = indexed ? uint64_t(le16(b + 5)) * ceilDiv(uint64_t(mapBits), 8) : 0;
    const bool rle = type >= 8;
    HeaderClaim claim{int64_t(width), int64_t(height), 0, 0};
    claim.leastFileBytes =
        18 + b[0] + palette + (rle ? ceilDiv(pixels, 128) * (1 + stored) : pixels * stored);
    // Its own layout first, then the conversion to 4 bytes a pixel beside it.
    claim.peakBytes = pixels * comp + (comp != 4 ? pixels * 4 : 0) + palette;
    return claim;
}

struct OpenFile {
    FILE* file;
    ~OpenFile() {
        if (file) std::fclose(file);
    }
};

// fopen(path, "rb"), except that a pipe with an image's name cannot stall the thread in open().
FILE* openForReading(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, "rb");
    if (!file) {
        const int saved = errno;
        close(fd);
        errno = saved;
    }
    return file;
}

// stb_image reads through these. At the end of the file it carries on with zero bytes as if they
// were data; a read that delivers nothing is how it shows that it wanted more than the file has.
struct StbSource {
    FILE* file;
    bool wantedMore = false;
};

int readForStb(void* user, char* data, int size) {
    auto* source = static_cast<StbSource*>(user);
    const size_t got = size > 0 ? std::fread(data, 1, size_t(size), source->file) : 0;
    if (got == 0 && size > 0) source->wantedMore = true;
    return int(got);
}

void skipForStb(void* user, int count) {
    fseeko(static_cast<StbSource*>(user)->file, count, SEEK_CUR);
}

int atEndForStb(void* user) {
    FILE* file = static_cast<StbSource*>(user)->file;
    return std::feof(file) || std::ferror(file);
}

constexpr size_t headBytes = 4096;

}  // namespace

uint64_t mostGifPixels(uint64_t dataBytes, unsigned codeBits) {
    const uint64_t codes = dataBytes * 8 / std::max(1u, codeBits);
    const uint64_t full = codes / gifCodesPerClear, rest = codes % gifCodesPerClear;
    return full * (gifCodesPerClear * (gifCodesPerClear + 1) / 2) + rest * (rest + 1) / 2;
}

std::optional<HeaderClaim> stbHeaderClaim(const FileHead& head) {
    if (isBmp(head)) return bmpClaim(head);
    if (isGif(head)) return gifClaim(head);
    return tgaClaim(head);
}

bool bmpOffsetInsideHeader(const FileHead& head) {
    const std::optional<BmpHeader> h = readBmp(head);
    if (!h || h->bitsPerPixel >= (h->headerSize == 12 ? 24 : 16)) return false;
    const int64_t paletteBytes = h->offset - 14 - (h->headerSize == 12 ? 24 : h->headerSize);
    return paletteBytes < 0;
}

std::optional<DecodedImage> decodeOther(const std::string& path, std::string& errorText) {
    OpenFile open{openForReading(path)};
    if (!open.file) {
        errorText = runtimeErrorText();
        return std::nullopt;
    }
    struct stat info;
    const uint64_t fileSize =
        fstat(fileno(open.file), &info) == 0 && S_ISREG(info.st_mode) ? uint64_t(info.st_size) : 0;
    // Past the end of a short file the head holds zeros, which is what stb_image reads there too.
    uint8_t head[headBytes] = {};
    if (pread(fileno(open.file), head, sizeof head, 0) < 0) std::memset(head, 0, sizeof head);
    const FileHead fileHead{head, sizeof head, fileSize};

    if (std::memcmp(head, "8BPS", 4) == 0) {
        return readPsd(open.file, fileSize, errorText);
    }
    if (bmpNeedsOwnReader(fileHead)) {
        return readBmp(open.file, fileSize, errorText);
    }
    if (bmpOffsetInsideHeader(fileHead)) {
        errorText = "Corrupt BMP";
        return std::nullopt;
    }
    // stb_image allocates by the header: what it claims is checked first.
    const std::optional<HeaderClaim> claim = stbHeaderClaim(fileHead);
    if (claim && !claimAllowsDecode(*claim, fileSize, errorText)) return std::nullopt;

    StbSource source{open.file};
    const stbi_io_callbacks callbacks{readForStb, skipForStb, atEndForStb};
    int width = 0, height = 0, channels = 0;
    clearStbFailureReason();
    stbi_uc* pixels = stbi_load_from_callbacks(&callbacks, &source, &width, &height, &channels, 4);
    DecodedImage image(width, height, pixels);
    // Pixels made from bytes past the end are not the image: the file was cut short.
    if (source.wantedMore && (pixels || claim)) {
        errorText = fileTooShortText;
        return std::nullopt;
    }
    if (!pixels) {
        const char* reason = stbi_failure_reason();
        if (reason && *reason) {
            errorText = widenText(reason);
        } else if (std::memcmp(head, "GIF8", 4) == 0) {
            errorText = "The GIF file holds no image";
        } else {
            errorText = "Image not of any known type, or corrupt";
        }
        return std::nullopt;
    }
    if (width <= 0 || height <= 0) {
        errorText = emptyImageText;
        return std::nullopt;
    }
    return image;
}

}  // namespace vistrel
