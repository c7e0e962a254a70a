// Files made to hurt: contents under names they do not match, cut-off files, headers that lie.
// Every one must fail with a text of its own (or load exactly), in bounded time and memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

#include "fixtures/child_process.h"
#include "fixtures/image_files.h"
#include "fixtures/jpeg_variants.h"
#include "fixtures/oriented_files.h"
#include "pipeline/decode_cancel.h"
#include "pipeline/decode_image.h"
#include "pipeline/decoded_image.h"
#include "pipeline/formats/png.h"
#include "pipeline/formats/stb.h"
#include "pipeline/jpeg_windows.h"
#include "pipeline/read_whole_file.h"
#include "pipeline/view_mode.h"
#include "platform/error_text.h"
#include "platform/memory_budget.h"

using namespace vistrel;
using enum vistrel::ViewMode;

using namespace fixtures;

namespace {

std::vector<uint8_t> bytesOf(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// What happened to a decode run in a child process, so that a hang, a crash or a runaway
// allocation shows as a result instead of taking the test program with it.
struct ChildOutcome {
    bool finished = false;  // returned within the time allowed
    bool hung = false;      // killed when the time was up
    int signal = 0;         // the signal that ended it, if one did
    bool decoded = false;
    std::string text;
    double seconds = 0;
    uint64_t peakRssKiB = 0;
};

// A decode as a function: whether it gave pixels, and the text it left.
using ChildDecode = std::function<bool(std::string& error)>;

ChildOutcome decodeInChild(const ChildDecode& decode, std::chrono::seconds allowed) {
    const fixtures::ChildResult child = fixtures::runInChild(
        [&](int channel) {
            std::string error;
            const bool decoded = decode(error);
            fixtures::report(channel, (decoded ? "1" : "0") + error);
            return 0;
        },
        allowed);
    ChildOutcome outcome;
    outcome.hung = child.hung;
    outcome.signal = child.signal;
    outcome.seconds = child.seconds;
    outcome.peakRssKiB = child.peakRssKiB;
    if (child.succeeded() && !child.report.empty()) {
        outcome.finished = true;
        outcome.decoded = child.report[0] == '1';
        outcome.text = child.report.substr(1);
    }
    return outcome;
}

ChildOutcome decodeInChild(const std::string& path, std::chrono::seconds allowed) {
    return decodeInChild([&](std::string& error) { return decodeImage(path, error).has_value(); },
                         allowed);
}

uint64_t currentRssKiB() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return 0;
    char line[256];
    uint64_t kib = 0;
    while (std::fgets(line, sizeof line, status)) {
        if (std::sscanf(line, "VmRSS: %lu kB", &kib) == 1) break;
    }
    std::fclose(status);
    return kib;
}

// A Radiance HDR stream of one 8-pixel scanline whose run-length data stops after its marker.
std::vector<uint8_t> truncatedHdr() {
    std::vector<uint8_t> bytes = bytesOf("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 8\n");
    bytes.insert(bytes.end(), {2, 2, 0, 8});
    return bytes;
}

// A binary 16-bit grey or colour PNM: two bytes a sample.
std::vector<uint8_t> pnm16(char kind, int width, int height) {
    const int channels = kind == '6' ? 3 : 1;
    std::vector<uint8_t> bytes = bytesOf(std::string("P") + kind + "\n" + std::to_string(width) +
                                         " " + std::to_string(height) + "\n65535\n");
    bytes.resize(bytes.size() + size_t(width) * height * channels * 2, 0x7F);
    return bytes;
}

void putLe32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(v >> (8 * i));
}

// The fixture's raw PSD with its planes stored as RLE rows (literal packets), as editors save.
std::vector<uint8_t> rlePsd(const Rgba& image) {
    const std::vector<uint8_t> raw = encodePsd(image);
    const size_t dataStart = 26 + 12 + 2;
    const int channels = raw[13];
    std::vector<uint8_t> out(raw.begin(), raw.begin() + dataStart);
    out[dataStart - 1] = 1;
    std::vector<std::vector<uint8_t>> rows;
    const uint8_t* plane = raw.data() + dataStart;
    for (int c = 0; c < channels; ++c) {
        for (int y = 0; y < image.height; ++y, plane += image.width) {
            std::vector<uint8_t> row;
            for (int x = 0; x < image.width; x += 128) {
                const int n = std::min(128, image.width - x);
                row.push_back(uint8_t(n - 1));
                row.insert(row.end(), plane + x, plane + x + n);
            }
            rows.push_back(row);
        }
    }
    for (const auto& row : rows)
        out.push_back(uint8_t(row.size() >> 8)), out.push_back(uint8_t(row.size()));
    for (const auto& row : rows) out.insert(out.end(), row.begin(), row.end());
    return out;
}

std::vector<uint8_t> cut(std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

// A GIF of a screen and a frame of the given sizes whose frame data is a few bytes.
std::vector<uint8_t> gifClaiming(uint16_t width, uint16_t height) {
    std::vector<uint8_t> gif = bytesOf("GIF89a");
    gif.insert(gif.end(), {uint8_t(width), uint8_t(width >> 8), uint8_t(height),
                           uint8_t(height >> 8), 0x80, 0, 0, 0, 0, 0, 255, 255, 255});
    gif.insert(gif.end(), {0x2C, 0, 0, 0, 0, uint8_t(width), uint8_t(width >> 8), uint8_t(height),
                           uint8_t(height >> 8), 0, 2, 3, 0x44, 0x01, 0x00, 0});
    return gif;
}

// A GIF whose screen is far larger than its only frame, of one pixel.
std::vector<uint8_t> gifScreenClaiming(uint16_t width, uint16_t height) {
    std::vector<uint8_t> gif = gifClaiming(width, height);
    gif[24] = 1, gif[25] = 0, gif[26] = 1, gif[27] = 0;
    return gif;
}

std::vector<uint8_t> tgaClaiming(uint16_t width, uint16_t height) {
    std::vector<uint8_t> tga(18, 0);
    tga[2] = 2;  // uncompressed true colour
    tga[12] = uint8_t(width), tga[13] = uint8_t(width >> 8);
    tga[14] = uint8_t(height), tga[15] = uint8_t(height >> 8);
    tga[16] = 24;
    tga.resize(34, 0x55);
    return tga;
}

std::vector<uint8_t> psdClaiming(uint32_t width, uint32_t height) {
    std::vector<uint8_t> psd = encodePsd(solid(1, 1, 1, 2, 3));
    for (int i = 0; i < 4; ++i) {
        psd[14 + i] = uint8_t(height >> (24 - 8 * i));
        psd[18 + i] = uint8_t(width >> (24 - 8 * i));
    }
    return psd;
}

// A real, small PNG (noise, so it does not compress) whose header claims another size.
std::vector<uint8_t> pngClaiming(uint32_t width, uint32_t height) {
    Rgba noise = solid(16, 16, 0, 0, 0);
    uint32_t seed = 12345;
    for (uint8_t& byte : noise.pixels) byte = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
    std::vector<uint8_t> png = encodePng(noise);
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = uint8_t(width >> (24 - 8 * i));
        png[20 + i] = uint8_t(height >> (24 - 8 * i));
    }
    uint32_t crc = 0xFFFFFFFFu;  // over "IHDR" and its 13 bytes
    for (size_t i = 12; i < 29; ++i) {
        crc ^= png[i];
        for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    crc = ~crc;
    for (int i = 0; i < 4; ++i) png[29 + i] = uint8_t(crc >> (24 - 8 * i));
    return png;
}

// An uncompressed 8-bit grey TIFF of one row a strip, its directory ahead of the pixels, so that
// a cut leaves the directory whole and removes strips.
std::vector<uint8_t> stripTiff(uint32_t width, uint32_t height) {
    std::vector<uint8_t> out{'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put16 = [&](uint32_t v) { out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8)); };
    auto put32 = [&](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
    const uint32_t entries = 9, arrays = 8 + 2 + entries * 12 + 4;
    const uint32_t data = arrays + 8 * height;
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        put16(tag), put16(type), put32(count);
        type == 3 ? (put16(value), put16(0)) : put32(value);
    };
    put16(entries);
    entry(256, 4, 1, width);
    entry(257, 4, 1, height);
    entry(258, 3, 1, 8);
    entry(259, 3, 1, 1);
    entry(262, 3, 1, 1);
    entry(273, 4, height, arrays);
    entry(277, 3, 1, 1);
    entry(278, 4, 1, 1);
    entry(279, 4, height, arrays + 4 * height);
    put32(0);
    for (uint32_t y = 0; y < height; ++y) put32(data + y * width);
    for (uint32_t y = 0; y < height; ++y) put32(width);
    for (uint32_t i = 0; i < width * height; ++i) out.push_back(uint8_t(i * 7));
    return out;
}

}  // namespace

// Content of a kind the program does not offer, under a name it does, never reaches a decoder
// for that kind: stb_image's other loaders are not in the program.
TEST(HostileFiles, ForeignContentUnderAListedNameFailsInsteadOfHangingOrCrashing) {
    TempDir dir;
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    for (const char* extension : {".tga", ".bmp", ".gif", ".psd"}) {
        cases.push_back({std::string("hdr-stream") + extension, truncatedHdr()});
        cases.push_back({std::string("pgm16") + extension, pnm16('5', 300, 300)});
        cases.push_back({std::string("ppm16") + extension, pnm16('6', 300, 300)});
    }
    cases.push_back({"ppm-header.bmp", bytesOf("P6\n37 23")});
    cases.push_back({"pic.tga", bytesOf("\x53\x80\xF6\x34PICT" + std::string(90, '\0'))});
    for (const Case& c : cases) {
        writeFile(dir.file(c.name), c.bytes);
        const ChildOutcome outcome = decodeInChild(dir.file(c.name), std::chrono::seconds(60));
        EXPECT_TRUE(outcome.finished)
            << c.name
            << (outcome.hung ? " hung" : " crashed, signal " + std::to_string(outcome.signal));
        EXPECT_FALSE(outcome.decoded) << c.name;
        EXPECT_EQ(outcome.text, "Image not of any known type, or corrupt") << c.name;
    }
}

// A tile is made only of pixels the file holds: a file cut short, anywhere, fails.
TEST(HostileFiles, CutOffFilesFailInsteadOfLoadingBlankOrUninitialisedPixels) {
    TempDir dir;
    const Rgba picture = coordinatePattern(300, 40);
    const Rgba translucent = [&] {
        Rgba image = picture;
        for (size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = uint8_t(i % 200 + 30);
        return image;
    }();
    struct Format {
        const char* extension;
        std::vector<uint8_t> bytes;
        size_t trailerBytes;  // bytes at the end that no reader needs
    };
    const Format formats[] = {
        {".bmp", encodeBmp(picture), 0},     {".tga", encodeTga(picture), 0},
        {".psd", encodePsd(translucent), 0}, {".psd", rlePsd(translucent), 0},
        {".gif", encodeGif(picture), 1},     {".tif", stripTiff(300, 40), 0},
    };
    int index = 0;
    for (const Format& f : formats) {
        const std::string name = "whole" + std::to_string(index) + f.extension;
        writeFile(dir.file(name), f.bytes);
        std::string error;
        EXPECT_TRUE(decodeImage(dir.file(name), error)) << name << ": " << error;
        for (size_t size :
             {f.bytes.size() / 3, f.bytes.size() * 2 / 3, f.bytes.size() - f.trailerBytes - 1}) {
            const std::string cutName =
                "cut" + std::to_string(index) + "-" + std::to_string(size) + f.extension;
            writeFile(dir.file(cutName), cut(f.bytes, size));
            error.clear();
            EXPECT_FALSE(decodeImage(dir.file(cutName), error)) << cutName;
            EXPECT_EQ(error, fileTooShortText) << cutName;
        }
        ++index;
    }
}

TEST(HostileFiles, InconsistentHeadersFailWithTheirReason) {
    TempDir dir;
    // A palette BMP whose pixel data would start inside its own header.
    std::vector<uint8_t> bmp = encodeBmp(solid(4, 4, 1, 2, 3));
    bmp[28] = 8;          // 8 bits a pixel: a palette is read from the offset back to the header
    putLe32(bmp, 30, 0);  // no bit fields
    putLe32(bmp, 10, 30);
    writeFile(dir.file("offset-in-header.bmp"), bmp);
    // A GIF with a screen and no frame.
    std::vector<uint8_t> noFrame = bytesOf("GIF89a");
    noFrame.insert(noFrame.end(), {4, 0, 4, 0, 0, 0, 0, 0x3B});
    writeFile(dir.file("no-frame.gif"), noFrame);
    // A prior failure on the same thread must not lend its text to the frameless GIF.
    writeFile(dir.file("text.tga"), bytesOf("no picture at all"));
    struct Case {
        const char* name;
        const char* text;
    };
    for (const Case& c : {Case{"offset-in-header.bmp", "Corrupt BMP"},
                          Case{"text.tga", "Image not of any known type, or corrupt"},
                          Case{"no-frame.gif", "The GIF file holds no image"}}) {
        std::string error;
        EXPECT_FALSE(decodeImage(dir.file(c.name), error)) << c.name;
        EXPECT_EQ(error, c.text) << c.name;
    }
}

// The composite of a half-transparent PSD is stored matted against white; colours darker than
// the matte allows (as other programs write them) clamp instead of converting out of range.
TEST(HostileFiles, PsdMatteRemovalClampsColoursTheMatteCannotExplain) {
    TempDir dir;
    Rgba image = solid(3, 1, 0, 0, 0, 128);
    std::memcpy(image.at(1, 0), "\xff\xff\xff\x80", 4);
    std::memcpy(image.at(2, 0), "\x10\x20\x30\x01", 4);
    std::vector<uint8_t> psd = encodePsd(image);
    // Store the colours unmatted, as if written by a program that ignores the convention.
    const size_t planes = 26 + 12 + 2;
    for (int c = 0; c < 3; ++c) {
        for (int x = 0; x < 3; ++x) psd[planes + size_t(c) * 3 + x] = image.at(x, 0)[c];
    }
    writeFile(dir.file("unmatted.psd"), psd);
    std::string error;
    std::optional<DecodedImage> decoded = decodeImage(dir.file("unmatted.psd"), error);
    ASSERT_TRUE(decoded) << error;
    const uint8_t expected[12] = {0, 0, 0, 128, 255, 255, 255, 128, 0, 0, 0, 1};
    EXPECT_EQ(0, std::memcmp(decoded->pixels, expected, 12));
}

TEST(HostileFiles, PeakCountsTheDecodersWorkingCopies) {
    const uint8_t gifHead[] = {'G', 'I', 'F', '8', '9', 'a', 0x10, 0x27, 0x10, 0x27, 0, 0, 0};
    const std::optional<HeaderClaim> gif = stbHeaderClaim({gifHead, sizeof gifHead, 1000});
    ASSERT_TRUE(gif);
    EXPECT_EQ(gif->peakBytes, 10000ull * 10000 * 9);  // picture, background, history

    const std::vector<uint8_t> tga = tgaClaiming(1000, 1000);
    const std::optional<HeaderClaim> tgaClaim =
        stbHeaderClaim({tga.data(), tga.size(), tga.size()});
    ASSERT_TRUE(tgaClaim);
    EXPECT_EQ(tgaClaim->peakBytes, 1000000ull * (3 + 4));  // its 3 bytes a pixel, then 4
    EXPECT_EQ(tgaClaim->leastFileBytes, 18 + 1000000ull * 3);

    const std::vector<uint8_t> png = pngClaiming(1000, 1000);
    const std::optional<HeaderClaim> pngClaim = pngHeaderClaim(png.data(), png.size());
    ASSERT_TRUE(pngClaim);
    EXPECT_GE(pngClaim->peakBytes, 2 * pixelBlockBytes(1000, 1000));  // rows and image

    // Each decode slot gets half the physical memory shared out.
    const uint64_t physical = uint64_t(sysconf(_SC_PHYS_PAGES)) * uint64_t(sysconf(_SC_PAGESIZE));
    EXPECT_LE(pixelBudget() * uint64_t(sysconf(_SC_NPROCESSORS_ONLN)), physical / 2 + 4096);
}

TEST(HostileFiles, ReadWholeFileStopsAtTheFirstBytesOfAFileWithoutTheSignature) {
    TempDir dir;
    const std::string sparse = dir.file("sparse");
    const int fd = open(sparse.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(3) << 30), 0);
    close(fd);
    std::string error;
    std::optional<FileBytes> head = readWholeFile(sparse, error, jpegSignature);
    ASSERT_TRUE(head) << error;
    EXPECT_LE(head->size, 64u);
    EXPECT_GE(head->size, 2u);

    writeFile(dir.file("tiny"), {0xFF, 0xD8});
    head = readWholeFile(dir.file("tiny"), error, jpegSignature);
    ASSERT_TRUE(head) << error;
    EXPECT_EQ(head->size, 2u);

    const std::vector<uint8_t> jpeg = encodeJpeg(solid(64, 64, 1, 2, 3));
    writeFile(dir.file("real"), jpeg);
    head = readWholeFile(dir.file("real"), error, jpegSignature);
    ASSERT_TRUE(head) << error;
    EXPECT_EQ(head->size, jpeg.size());
}

// Decompression bombs: a few bytes that claim a huge image. Each runs in a child process and
// must end (loaded or failed) within a resident-memory ceiling; the figures are printed.
TEST(HostileFiles, BombsFailOrLoadWithinAnRssCeiling) {
    TempDir dir;
    writeFile(dir.file("claims-20000x20000.tga"), tgaClaiming(20000, 20000));
    writeFile(dir.file("claims-20000x20000.gif"), gifClaiming(20000, 20000));
    writeFile(dir.file("screen-20000x20000.gif"), gifScreenClaiming(20000, 20000));
    writeFile(dir.file("claims-20000x20000.png"), pngClaiming(20000, 20000));
    writeFile(dir.file("claims-20000x20000.psd"), psdClaiming(20000, 20000));
    std::vector<uint8_t> bmp = encodeBmp(solid(2, 2, 1, 2, 3));
    putLe32(bmp, 18, 20000);
    putLe32(bmp, 22, 20000);
    writeFile(dir.file("claims-20000x20000.bmp"), bmp);
    writeFile(dir.file("claims-20000x20000.tif"), tiffClaiming(20000, 20000));
    const int fd = open(dir.file("sparse-3GiB.jpg").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(3) << 30), 0);
    close(fd);

    // What the test program holds already, plus room for a small decode.
    const uint64_t ceilingKiB = currentRssKiB() + 64 * 1024;
    std::printf("%-24s %10s %-8s %8s %12s %12s  %s\n", "file", "bytes", "outcome", "seconds",
                "peak RSS KiB", "ceiling KiB", "text");
    for (const char* name :
         {"claims-20000x20000.tga", "claims-20000x20000.gif", "screen-20000x20000.gif",
          "claims-20000x20000.png", "claims-20000x20000.psd", "claims-20000x20000.bmp",
          "claims-20000x20000.tif", "sparse-3GiB.jpg"}) {
        struct stat info;
        stat(dir.file(name).c_str(), &info);
        const ChildOutcome outcome = decodeInChild(dir.file(name), std::chrono::seconds(120));
        std::printf("%-24s %10lld %-8s %8.2f %12llu %12llu  %s\n", name, (long long)info.st_size,
                    !outcome.finished ? "killed"
                    : outcome.decoded ? "loaded"
                                      : "failed",
                    outcome.seconds, (unsigned long long)outcome.peakRssKiB,
                    (unsigned long long)ceilingKiB, outcome.text.c_str());
        EXPECT_TRUE(outcome.finished) << name;
        EXPECT_FALSE(outcome.text.empty() && !outcome.decoded) << name;
        EXPECT_LE(outcome.peakRssKiB, ceilingKiB) << name;
    }
}

namespace {

// A small progressive (or baseline) JPEG whose frame header claims width x height, with an
// orientation tag when one is given, cut `scanBytes` into its first scan's data: a few hundred
// bytes that make libjpeg set up buffers for the whole claimed picture.
std::vector<uint8_t> jpegClaiming(int width, int height, bool progressive, int orientation = 1,
                                  bool arithmetic = false, size_t scanBytes = 40) {
    JpegVariant variant{"claim", progressive ? 1 : 2, progressive ? 1 : 2};
    variant.progressive = progressive;
    variant.arithmetic = arithmetic;
    std::vector<uint8_t> jpeg = encodeJpegWith(photoLike(64, 64, 7), variant);
    if (orientation != 1) jpeg = withExifOrientation(jpeg, orientation);
    const uint8_t frame = uint8_t((progressive ? 0xC2 : 0xC0) + (arithmetic ? 8 : 0));
    bool patched = false;
    for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] != 0xFF) continue;
        if (jpeg[i + 1] == frame && !patched) {
            jpeg[i + 5] = uint8_t(height >> 8), jpeg[i + 6] = uint8_t(height);
            jpeg[i + 7] = uint8_t(width >> 8), jpeg[i + 8] = uint8_t(width);
            patched = true;
        } else if (jpeg[i + 1] == 0xDA) {
            jpeg.resize(i + 2 + (size_t(jpeg[i + 2]) << 8 | jpeg[i + 3]) + scanBytes);
            break;
        }
    }
    return jpeg;
}

// The side of a square 4:4:4 picture whose pixel block alone is `fraction` of the budget.
int sideFor(double fraction) {
    const double side = std::sqrt(double(pixelBudget()) * fraction / 4);
    return int(std::min(side, 65500.0));
}

}  // namespace

// JPEG bombs: a progressive file makes libjpeg hold the coefficients of the whole picture (here
// one and a half times its pixel block) beside the pixels, on every path a tile takes; a file far
// too short for its picture would keep a worker decoding nothing for most of a minute. Both fail
// before decoding, and an arithmetic-coded file cut short as soon as its data ends, within an RSS
// ceiling; the figures are printed.
TEST(HostileFiles, JpegBombsFailBeforeDecodingWithinAnRssCeiling) {
    TempDir dir;
    // Its pixels fit the budget, its pixels and coefficients do not.
    const int over = sideFor(0.625);
    // Pixels, coefficients and the file's bytes well within the budget.
    const int within = std::min(sideFor(0.15), 16384);
    const int small = std::min(sideFor(0.02), 8192);
    const std::string memoryText = errorTextFor(ENOMEM);
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
        std::optional<TileRequest> request;  // none: decodeImage
        std::string text;
    };
    const TileRequest thumbnail{160, 120, FullThumbnail, 0, 0};
    const TileRequest crop{160, 120, CenterCrop, 0, 0};
    const TileRequest corners{160, 120, CenterCorners, 0, 0};
    const Case cases[] = {
        {"progressive-over.jpg", jpegClaiming(over, over, true), std::nullopt, memoryText},
        {"progressive-over.jpg", jpegClaiming(over, over, true), thumbnail, memoryText},
        {"progressive-over.jpg", jpegClaiming(over, over, true), crop, memoryText},
        {"progressive-over-turned.jpg", jpegClaiming(over, over, true, 6), thumbnail, memoryText},
        {"progressive-over-turned.jpg", jpegClaiming(over, over, true, 6), corners, memoryText},
        {"progressive-cut.jpg", jpegClaiming(within, within, true), std::nullopt, fileTooShortText},
        {"progressive-cut.jpg", jpegClaiming(within, within, true), thumbnail, fileTooShortText},
        {"progressive-cut-turned.jpg", jpegClaiming(within, within, true, 6), crop,
         fileTooShortText},
        {"baseline-cut.jpg", jpegClaiming(within, within, false), std::nullopt, fileTooShortText},
        {"baseline-cut.jpg", jpegClaiming(within, within, false), corners, fileTooShortText},
        // Arithmetic coding has no least length: the decode stops where the data does. Smaller, as
        // the sanitizers' shadow of libjpeg's untouched coefficient block counts in the RSS.
        {"arithmetic-cut.jpg", jpegClaiming(small, small, true, 1, true), std::nullopt,
         "Premature end of JPEG file"},
        {"arithmetic-cut.jpg", jpegClaiming(small, small, true, 1, true), thumbnail,
         "Premature end of JPEG file"},
    };
    const uint64_t ceilingKiB = currentRssKiB() + 64 * 1024;
    std::printf("budget %llu MiB, ceiling %llu KiB\n", (unsigned long long)(pixelBudget() >> 20),
                (unsigned long long)ceilingKiB);
    std::printf("%-28s %6s %-13s %-6s %8s %12s  %s\n", "file", "bytes", "claims", "mode", "seconds",
                "peak RSS KiB", "text");
    for (const Case& c : cases) {
        const std::string path = dir.file(c.name);
        writeFile(path, c.bytes);
        const ChildOutcome outcome = decodeInChild(
            [&](std::string& error) {
                if (!c.request) return decodeImage(path, error).has_value();
                return decodeForTile(path, *c.request, error).has_value();
            },
            std::chrono::seconds(60));
        const int side = c.name.find("over") != std::string::npos         ? over
                         : c.name.find("arithmetic") != std::string::npos ? small
                                                                          : within;
        std::printf("%-28s %6zu %6dx%-6d %-6s %8.2f %12llu  %s\n", c.name.c_str(), c.bytes.size(),
                    side, side,
                    c.request ? std::to_string(static_cast<uint32_t>(c.request->viewMode)).c_str()
                              : "whole",
                    outcome.seconds, (unsigned long long)outcome.peakRssKiB,
                    !outcome.finished ? "(killed)" : outcome.text.c_str());
        const std::string label =
            c.name + (c.request
                          ? ", mode " + std::to_string(static_cast<uint32_t>(c.request->viewMode))
                          : "");
        EXPECT_TRUE(outcome.finished) << label;
        EXPECT_FALSE(outcome.decoded) << label;
        EXPECT_EQ(outcome.text, c.text) << label;
        EXPECT_LE(outcome.peakRssKiB, ceilingKiB) << label;
    }
}

namespace {

// A JPEG of one scan per component whose last scan is repeated until the file has `scans`: libjpeg
// reads every one of them, without a warning, each a pass over the whole image.
std::vector<uint8_t> jpegWithScans(int scans) {
    JpegVariant variant{"scans", 1, 1};
    variant.scanPerComponent = true;
    std::vector<uint8_t> jpeg = encodeJpegWith(photoLike(256, 256, 3), variant);
    size_t last = 0;
    for (size_t i = 2; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) last = i;
    }
    const std::vector<uint8_t> scan(jpeg.begin() + long(last), jpeg.end() - 2);
    for (int i = 3; i < scans; ++i) jpeg.insert(jpeg.end() - 2, scan.begin(), scan.end());
    return jpeg;
}

void makeSparse(const std::string& path, const std::vector<uint8_t>& start, off_t size) {
    writeFile(path, start);
    ASSERT_EQ(truncate(path.c_str(), size), 0);
}

}  // namespace

// A file of many scans fails once libjpeg has read 500 of them, in every mode; a few hundred are
// still decoded.
TEST(HostileFiles, JpegScansBeyondFiveHundredFail) {
    TempDir dir;
    writeFile(dir.file("400.jpg"), jpegWithScans(400));
    writeFile(dir.file("501.jpg"), jpegWithScans(501));
    writeFile(dir.file("20000.jpg"), jpegWithScans(20000));
    for (const char* name : {"400.jpg", "501.jpg", "20000.jpg"}) {
        const bool sound = std::string(name) == "400.jpg";
        std::string error;
        EXPECT_EQ(decodeImage(dir.file(name), error).has_value(), sound) << name;
        for (ViewMode mode : {CenterCrop, CenterCorners, FullThumbnail, FitWindow}) {
            std::string tileError;
            EXPECT_EQ(decodeForTile(dir.file(name), TileRequest{40, 30, mode, 0, 0}, tileError)
                          .has_value(),
                      sound)
                << name << ", mode " << mode;
            EXPECT_EQ(tileError, error) << name << ", mode " << mode;
        }
        if (!sound) {
            EXPECT_EQ(error, "Progressive JPEG image has more than 500 scans") << name;
        }
    }
}

// Work is scans times blocks: hundreds of empty scans over a large frame fail at once with a text,
// in every mode, however few bytes they take; the same scans over a small frame decode. A decode
// whose thread is cancelled gives up with its own text.
TEST(HostileFiles, JpegScansTimesBlocksBeyondTheBoundFail) {
    TempDir dir;
    const std::vector<uint8_t> hostile = emptyScansJpeg(3072, 499);
    ASSERT_LT(hostile.size(), 64u * 1024);
    writeFile(dir.file("hostile.jpg"), hostile);
    writeFile(dir.file("small.jpg"), emptyScansJpeg(256, 499));
    std::string error;
    EXPECT_FALSE(decodeImage(dir.file("hostile.jpg"), error));
    EXPECT_EQ(error, jpegTooMuchScanWorkText);
    for (ViewMode mode : {CenterCrop, CenterCorners, FullThumbnail, FitWindow}) {
        SCOPED_TRACE(mode);
        std::string tileError;
        EXPECT_FALSE(
            decodeForTile(dir.file("hostile.jpg"), TileRequest{40, 30, mode, 0, 0}, tileError));
        EXPECT_EQ(tileError, jpegTooMuchScanWorkText);
        const std::optional<TileImage> small =
            decodeForTile(dir.file("small.jpg"), TileRequest{40, 30, mode, 0, 0}, tileError);
        ASSERT_TRUE(small) << tileError;
        EXPECT_FALSE(small->damaged);
    }
    const std::atomic<bool> cancelled = true;
    const DecodeCancelScope scope(cancelled);
    EXPECT_FALSE(decodeImage(dir.file("small.jpg"), error));
    EXPECT_EQ(error, decodeCancelledText);
}

// A JPEG is read up to its end-of-image marker, or up to where no decoder can use more: junk
// between segments beyond 64 KiB, or a scan longer than its blocks can take. Segments are skipped
// by their length, so an end marker inside one (a thumbnail's) does not end the file.
TEST(HostileFiles, ReadJpegFileStopsWhereNoDecoderCanUseMore) {
    TempDir dir;
    const std::vector<uint8_t> jpeg = encodeJpeg(photoLike(64, 48, 9));
    const size_t scanStart = [&] {
        for (size_t i = 2; i + 3 < jpeg.size(); ++i) {
            if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA)
                return i + 2 + (jpeg[i + 2] << 8 | jpeg[i + 3]);
        }
        return size_t(0);
    }();
    ASSERT_GT(scanStart, 0u);
    // A thumbnail-like segment holding an end marker, right behind the start.
    std::vector<uint8_t> withThumbnail = jpeg;
    withThumbnail.insert(withThumbnail.begin() + 2,
                         {0xFF, 0xE1, 0x00, 0x06, 0xFF, 0xD8, 0xFF, 0xD9});
    // A few junk bytes between segments, which libjpeg skips.
    std::vector<uint8_t> junk = jpeg;
    junk.insert(junk.begin() + 2, {0x00, 0x11, 0x22});
    std::vector<uint8_t> trailer = jpeg;
    trailer.resize(trailer.size() + 100000, 0x55);
    const off_t threeGiB = off_t(3) << 30;
    makeSparse(dir.file("sparse-trailer.jpg"), jpeg, threeGiB);
    makeSparse(dir.file("sparse-after-start.jpg"), {0xFF, 0xD8}, threeGiB);
    makeSparse(dir.file("sparse-scan.jpg"), cut(jpeg, scanStart), threeGiB);
    std::vector<uint8_t> fill{0xFF, 0xD8};
    fill.resize(200000, 0xFF);
    writeFile(dir.file("fill.jpg"), fill);
    writeFile(dir.file("thumbnail.jpg"), withThumbnail);
    writeFile(dir.file("junk.jpg"), junk);
    writeFile(dir.file("trailer.jpg"), trailer);
    // The 64 x 48 4:2:0 frame has 4 x 3 MCUs of 6 blocks.
    const uint64_t scanBound = 4 * 3 * 6 * jpegMostHuffmanBytesPerBlock;
    struct Case {
        const char* name;
        uint64_t size;
    };
    const Case cases[] = {
        {"thumbnail.jpg", withThumbnail.size()},
        {"junk.jpg", junk.size()},
        {"trailer.jpg", jpeg.size()},
        {"sparse-trailer.jpg", jpeg.size()},
        {"sparse-after-start.jpg", 2},
        {"sparse-scan.jpg", scanStart + scanBound},
        {"fill.jpg", 2},
    };
    for (const Case& c : cases) {
        std::string error;
        const std::optional<FileBytes> bytes = readJpegFile(dir.file(c.name), error);
        EXPECT_TRUE(bytes) << c.name << ": " << error;
        if (!bytes) continue;
        EXPECT_EQ(bytes->size, c.size) << c.name;
    }
    for (const char* name : {"thumbnail.jpg", "trailer.jpg", "sparse-trailer.jpg"}) {
        std::string error;
        EXPECT_TRUE(decodeImage(dir.file(name), error)) << name << ": " << error;
    }
    // Bytes of a file cut short cannot be read beyond its end: the whole file, as before.
    writeFile(dir.file("cut.jpg"), cut(jpeg, jpeg.size() - 10));
    std::string error;
    const std::optional<FileBytes> bytes = readJpegFile(dir.file("cut.jpg"), error);
    ASSERT_TRUE(bytes) << error;
    EXPECT_EQ(bytes->size, jpeg.size() - 10);
}

// Sparse files of 3 GiB behind a JPEG signature fail or load within an RSS ceiling, in a child.
TEST(HostileFiles, SparseJpegsAreNotReadWhole) {
    TempDir dir;
    const std::vector<uint8_t> jpeg = encodeJpeg(photoLike(64, 48, 9));
    const off_t threeGiB = off_t(3) << 30;
    makeSparse(dir.file("after-start.jpg"), {0xFF, 0xD8}, threeGiB);
    makeSparse(dir.file("after-header.jpg"), cut(jpeg, jpeg.size() / 2), threeGiB);
    makeSparse(dir.file("after-end.jpg"), jpeg, threeGiB);
    const uint64_t ceilingKiB = currentRssKiB() + 64 * 1024;
    for (const char* name : {"after-start.jpg", "after-header.jpg", "after-end.jpg"}) {
        const ChildOutcome outcome = decodeInChild(dir.file(name), std::chrono::seconds(60));
        std::printf("%-18s %-7s %6.2f s %8llu KiB  %s\n", name,
                    outcome.decoded ? "loaded" : "failed", outcome.seconds,
                    (unsigned long long)outcome.peakRssKiB, outcome.text.c_str());
        EXPECT_TRUE(outcome.finished) << name;
        // Cut where reading stops, the file behind a header shows the rows it holds.
        EXPECT_EQ(outcome.decoded, std::string(name) != "after-start.jpg") << name;
        EXPECT_LE(outcome.peakRssKiB, ceilingKiB) << name;
    }
}
