/*
 * Checks decoding of image files into RGBA pixels, together with the whole-file reader, pixel
 * budget and error text helpers. Most decode tests build encoded bytes in memory, write them into
 * a TempDir, decode the path and compare either the pixels or the error string. The helpers in the
 * unnamed namespace make reference pictures and patch headers, so that a small real file claims
 * another size. Many expected messages are compared word for word, in the English wording of the
 * Linux C library or of the decoding library, so a changed text fails a test.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <lodepng.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <latch>
#include <thread>

#include "fixtures/image_files.h"
#include "pipeline/decode_image.h"
#include "pipeline/decoded_image.h"
#include "pipeline/read_whole_file.h"
#include "platform/error_text.h"
#include "platform/memory_budget.h"

using namespace vistrel;

using namespace fixtures;

namespace {

// Stops at the first wrong pixel, but a failed ASSERT here returns only from this helper, so the
// calling test runs on. Rows are taken as tightly packed, four bytes a pixel: at width 12, pixel
// (3, 2) starts at byte (2 * 12 + 3) * 4 = 108.
void expectPixels(const DecodedImage& image, const Rgba& expected, const std::string& what) {
    ASSERT_EQ(image.width, expected.width) << what;
    ASSERT_EQ(image.height, expected.height) << what;
    for (int y = 0; y < expected.height; ++y) {
        for (int x = 0; x < expected.width; ++x) {
            const uint8_t* got = image.pixels + (size_t(y) * image.width + x) * 4;
            const uint8_t* want = expected.at(x, y);
            ASSERT_EQ(0, std::memcmp(got, want, 4))
                << what << " pixel (" << x << ", " << y << "): got " << int(got[0]) << ","
                << int(got[1]) << "," << int(got[2]) << "," << int(got[3]) << " want "
                << int(want[0]) << "," << int(want[1]) << "," << int(want[2]) << ","
                << int(want[3]);
        }
    }
}

// Clears the text first, so a message left by an earlier call cannot pass for this one's. Tests
// that check what happens to earlier text call decodeImage directly.
std::optional<DecodedImage> decodeFile(const std::string& path, std::string& error) {
    error.clear();
    return decodeImage(path, error);
}

// A non-square picture of 120 colours, so that every format keeps it exactly (GIF too, even with
// a second frame of the inverse colours in the same palette) and a flipped or transposed result
// shows.
Rgba testPattern() {
    return coordinatePattern(12, 10);
}

// Gives each pixel of the 12 x 10 pattern its own alpha, from 5 at (0, 0) to 11 * 20 + 9 + 5 = 234
// at (11, 9), so none is fully clear or fully opaque. From 14 columns on, the byte would wrap.
Rgba withAlphaRamp(Rgba image) {
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) image.at(x, y)[3] = uint8_t(x * 20 + y + 5);
    }
    return image;
}

// LibTIFF's RGBA reader hands out associated alpha: colour multiplied by alpha, rounded.
Rgba premultiplied(Rgba image) {
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        for (int c = 0; c < 3; ++c) {
            // Adding 127 before the division rounds to the nearest value: colour 100 with alpha
            // 129 gives (12900 + 127) / 255 = 51, where plain division would give 50. Alpha itself
            // stays as it is.
            image.pixels[i + c] = uint8_t((image.pixels[i + c] * image.pixels[i + 3] + 127) / 255);
        }
    }
    return image;
}

// The CRC-32 that PNG uses, computed bit by bit with the low bit first. The register starts as all
// ones and is inverted at the end; without either step the result would not match the decoder's
// own sum.
uint32_t crc32(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

// Writes the most significant byte first, as PNG stores its numbers: 60000 becomes 00 00 EA 60.
void putBe32(uint8_t* at, uint32_t v) {
    at[0] = uint8_t(v >> 24), at[1] = uint8_t(v >> 16), at[2] = uint8_t(v >> 8), at[3] = uint8_t(v);
}

// A real small PNG whose header (with a matching CRC) claims another size.
std::vector<uint8_t> pngClaiming(uint32_t width, uint32_t height) {
    std::vector<uint8_t> png = encodePng(solid(4, 4, 9, 9, 9));
    // Signature (8), IHDR length (4), "IHDR" (4), width, height, 5 more bytes, CRC.
    putBe32(&png[16], width);
    putBe32(&png[20], height);
    // Must follow both size changes. The sum covers the chunk type and its data, 4 + 13 = 17 bytes
    // from offset 12, but not the length. With a stale CRC the file could be refused for its
    // checksum, and the size check would go untested.
    putBe32(&png[29], crc32(&png[12], 17));
    return png;
}

// Finds the frame header by its marker and overwrites the size in place; the compressed data still
// describes 16 x 16 pixels.
std::vector<uint8_t> jpegClaiming(uint16_t width, uint16_t height) {
    std::vector<uint8_t> jpeg = encodeJpeg(solid(16, 16, 9, 9, 9));
    // Starts after the two-byte start marker. The bound keeps the furthest byte written, i + 8,
    // inside the vector.
    for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {  // baseline frame header
            // After the marker come two length bytes and one precision byte, then the height
            // before the width, both with the high byte first.
            jpeg[i + 5] = uint8_t(height >> 8), jpeg[i + 6] = uint8_t(height);
            jpeg[i + 7] = uint8_t(width >> 8), jpeg[i + 8] = uint8_t(width);
            return jpeg;
        }
    }
    // ADD_FAILURE records the problem and carries on, which a function returning a value needs, as
    // the ASSERT macros only work in void functions. The caller then gets the unpatched picture.
    ADD_FAILURE() << "no frame header in the encoded JPEG";
    return jpeg;
}

// BMP keeps its width at offset 18 and its height at 22, low byte first, so 60000 is stored as 60
// EA 00 00. The header has no checksum to renew.
std::vector<uint8_t> bmpClaiming(int32_t width, int32_t height) {
    std::vector<uint8_t> bmp = encodeBmp(solid(2, 2, 9, 9, 9));
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bmp[at + i] = uint8_t(v >> (8 * i));
    };
    put32(18, uint32_t(width));
    put32(22, uint32_t(height));
    return bmp;
}

// An APP1 Exif segment that asks for a rotation by 90 degrees (orientation 6).
std::vector<uint8_t> withExifRotation(std::vector<uint8_t> jpeg) {
    // The length 34 counts its own two bytes but not the marker, 36 bytes in all. "MM" makes the
    // numbers big-endian, and the directory at offset 8 has one entry: tag 0x0112, type 3 (short),
    // count 1, value 6.
    const std::vector<uint8_t> app1{0xFF, 0xE1, 0, 34, 'E', 'x', 'i', 'f', 0, 0,    'M', 'M',
                                    0,    42,   0, 0,  0,   8,   0,   1,   1, 0x12, 0,   3,
                                    0,    0,    0, 1,  0,   6,   0,   0,   0, 0,    0,   0};
    // The segment goes directly behind the two-byte start marker, ahead of the encoder's own
    // segments.
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    return jpeg;
}

}  // namespace

TEST(DecodeImage, EveryFormatGivesFullSizeRgbaTopRowFirst) {
    TempDir dir;
    const Rgba opaque = testPattern();
    const Rgba translucent = withAlphaRamp(testPattern());
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        // A reference, so the pictures must be declared before the table and outlive it.
        const Rgba& expected;
    };
    const Rgba translucentAssociated = premultiplied(translucent);
    const Case cases[] = {
        {"opaque.png", encodePng(opaque), opaque},
        {"alpha.png", encodePng(translucent), translucent},
        {"opaque.tif", encodeTiff(opaque), opaque},
        {"alpha.tiff", encodeTiff(translucent), translucentAssociated},
        {"opaque.bmp", encodeBmp(opaque), opaque},
        {"alpha.bmp", encodeBmp(translucent), translucent},
        {"alpha.tga", encodeTga(translucent), translucent},
        {"opaque.gif", encodeGif(opaque), opaque},
        {"opaque.psd", encodePsd(opaque), opaque},
    };
    for (const Case& c : cases) {
        writeFile(dir.file(c.name), c.bytes);
        std::string error = "previous text";
        std::optional<DecodedImage> image = decodeImage(dir.file(c.name), error);
        EXPECT_TRUE(image) << c.name << ": " << error;
        // Moves on to the next format, so one broken decoder does not hide the results of the
        // others.
        if (!image) continue;
        EXPECT_EQ(error, "previous text") << c.name << ": success leaves the text alone";
        expectPixels(*image, c.expected, c.name);
    }
}

// JPEG is lossy, so the colours may be off by 3, while alpha must be exactly 255. A single flat
// colour keeps the loss small.
TEST(DecodeImage, JpegDecodesAtFullSizeWithOpaqueAlpha) {
    TempDir dir;
    const Rgba source = solid(40, 24, 200, 40, 90);
    writeFile(dir.file("photo.jpg"), encodeJpeg(source, 95));
    std::string error;
    std::optional<DecodedImage> image = decodeFile(dir.file("photo.jpg"), error);
    ASSERT_TRUE(image) << error;
    ASSERT_EQ(image->width, 40);
    ASSERT_EQ(image->height, 24);
    for (int i = 0; i < 40 * 24; ++i) {
        const uint8_t* p = image->pixels + i * 4;
        EXPECT_NEAR(p[0], 200, 3);
        EXPECT_NEAR(p[1], 40, 3);
        EXPECT_NEAR(p[2], 90, 3);
        ASSERT_EQ(p[3], 255);
    }
}

// If the orientation were applied, the size would come out as 16 x 32 and the colours would lie
// above each other instead of side by side.
TEST(DecodeImage, JpegExifOrientationIsIgnored) {
    TempDir dir;
    Rgba source = solid(32, 16, 255, 0, 0);  // left half red, right half blue
    for (int y = 0; y < 16; ++y) {
        for (int x = 16; x < 32; ++x) std::memcpy(source.at(x, y), "\0\0\xff\xff", 4);
    }
    writeFile(dir.file("rotated.jpg"), withExifRotation(encodeJpeg(source, 95)));
    std::string error;
    std::optional<DecodedImage> image = decodeFile(dir.file("rotated.jpg"), error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(image->width, 32);
    EXPECT_EQ(image->height, 16);
    // Both samples lie in row 8, at columns 2 and 29, well away from the colour edge at column 16
    // where compression can blend red and blue. The wide limits below allow for the remaining
    // loss.
    const uint8_t* left = image->pixels + (8 * 32 + 2) * 4;
    const uint8_t* right = image->pixels + (8 * 32 + 29) * 4;
    EXPECT_GT(left[0], 200);
    EXPECT_LT(left[2], 60);
    EXPECT_LT(right[0], 60);
    EXPECT_GT(right[2], 200);
}

TEST(DecodeImage, GreyAndPalettePngsBecomeOpaqueRgba) {
    TempDir dir;
    // Grey, stored as an 8-bit grey PNG.
    std::vector<uint8_t> greyValues(6 * 4);
    // Gives 24 different greys, from 0 to 230, so a misplaced pixel shows.
    for (size_t i = 0; i < greyValues.size(); ++i) greyValues[i] = uint8_t(i * 10);
    unsigned char* png = nullptr;
    size_t size = 0;
    ASSERT_EQ(0u, lodepng_encode_memory(&png, &size, greyValues.data(), 6, 4, LCT_GREY, 8));
    writeFile(dir.file("grey.png"), std::vector<uint8_t>(png, png + size));
    // LodePNG hands out a malloc'ed buffer that the caller must free, hence the copy into a vector
    // beforehand.
    std::free(png);

    // Three colours, stored with a palette.
    Rgba paletted = solid(5, 3, 10, 20, 30);
    std::memcpy(paletted.at(1, 0), "\xff\0\0\xff", 4);
    std::memcpy(paletted.at(4, 2), "\0\xff\0\xff", 4);
    LodePNGState state;
    lodepng_state_init(&state);
    // With automatic conversion on, LodePNG would pick the colour type itself and might not store
    // a palette.
    state.encoder.auto_convert = 0;
    state.info_png.color.colortype = LCT_PALETTE;
    state.info_png.color.bitdepth = 8;
    // The palette must hold every colour of the picture, or the encoder fails. These three pixels
    // cover the background and both single dots.
    for (const uint8_t* c : {paletted.at(0, 0), paletted.at(1, 0), paletted.at(4, 2)}) {
        lodepng_palette_add(&state.info_png.color, c[0], c[1], c[2], 255);
    }
    png = nullptr;
    ASSERT_EQ(0u, lodepng_encode(&png, &size, paletted.pixels.data(), 5, 3, &state));
    lodepng_state_cleanup(&state);
    // Offset 25 follows the signature (8), chunk length (4), type (4), width (4), height (4) and
    // bit depth (1). This proves that the decoder really gets a palette file.
    ASSERT_EQ(png[25], 3) << "colour type in the header must be palette";
    writeFile(dir.file("palette.png"), std::vector<uint8_t>(png, png + size));
    std::free(png);

    std::string error;
    std::optional<DecodedImage> grey = decodeFile(dir.file("grey.png"), error);
    ASSERT_TRUE(grey) << error;
    ASSERT_EQ(grey->width, 6);
    ASSERT_EQ(grey->height, 4);
    for (size_t i = 0; i < greyValues.size(); ++i) {
        const uint8_t v = greyValues[i];
        // A grey value v must be copied into all three colour channels: 70 becomes 70, 70, 70,
        // 255.
        EXPECT_EQ(0,
                  std::memcmp(grey->pixels + i * 4, std::array<uint8_t, 4>{v, v, v, 255}.data(), 4))
            << "grey pixel " << i;
    }
    std::optional<DecodedImage> palette = decodeFile(dir.file("palette.png"), error);
    ASSERT_TRUE(palette) << error;
    expectPixels(*palette, paletted, "palette.png");
}

// The comparison covers every pixel, so a decoder that returned or blended in a later picture
// would fail.
TEST(DecodeImage, MultiPageTiffAndAnimatedGifGiveTheirFirstPicture) {
    TempDir dir;
    const Rgba first = testPattern();
    writeFile(dir.file("pages.tif"), encodeTiff(first, true));
    writeFile(dir.file("frames.gif"), encodeGif(first, true));
    for (const char* name : {"pages.tif", "frames.gif"}) {
        std::string error;
        std::optional<DecodedImage> image = decodeFile(dir.file(name), error);
        ASSERT_TRUE(image) << name << ": " << error;
        expectPixels(*image, first, name);
    }
}

TEST(DecodeImage, ExtensionOrContentChoosesTheDecoderIgnoringAsciiCase) {
    // Only TurboJPEG reads JPEG, only LodePNG reads PNG and only LibTIFF reads TIFF here (stb_image
    // has its JPEG and PNG readers left out), so a success proves which decoder ran.
    TempDir dir;
    const Rgba image = solid(8, 6, 30, 60, 90);
    // The folder must exist before the table's "folder.png/g.gif" can be written. Its name also
    // puts a dot and an image extension ahead of the file name.
    ASSERT_EQ(0, mkdir(dir.file("folder.png").c_str(), 0777));
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool decodes;
    };
    const Case cases[] = {
        {"PHOTO.JPG", encodeJpeg(image), true},
        {"a.Jpeg", encodeJpeg(image), true},
        {"b.TIFF", encodeTiff(image), true},
        {"c.Tif", encodeTiff(image), true},
        {"d.PnG", encodePng(image), true},
        {"e.BMP", encodeBmp(image), true},
        {"f.Tga", encodeTga(image), true},
        {"folder.png/g.gif", encodeGif(image), true},
        {"archive.tar.png", encodePng(image), true},
        {"h.jpe", encodeBmp(image), true},  // unknown extensions go to stb_image
        {"no extension", encodeTga(image), true},
        {"i.jpg", encodePng(image), true},  // a listed name holding another listed format
        {"j.png", encodeJpeg(image), true},
        {"k.tif", encodePng(image), true},
        {"l.jpg", {'J', 'P', 'E', 'G', '?'}, false},  // content of no format: the name's decoder
        {"photo.png copy", encodePng(image), false},  // no extension: stb_image, which has no PNG
    };
    for (const Case& c : cases) {
        writeFile(dir.file(c.name), c.bytes);
        std::string error;
        std::optional<DecodedImage> decoded = decodeFile(dir.file(c.name), error);
        // Only the outcome and the size are compared here, since JPEG would not keep the exact
        // colours.
        EXPECT_EQ(bool(decoded), c.decodes) << c.name << ": " << error;
        if (decoded) {
            EXPECT_EQ(decoded->width, 8) << c.name;
            EXPECT_EQ(decoded->height, 6) << c.name;
        } else {
            EXPECT_FALSE(error.empty()) << c.name;
        }
    }
}

TEST(DecodeImage, FailuresGiveTheLibraryOrSystemText) {
    TempDir dir;
    writeFile(dir.file("empty.jpg"), {});
    writeFile(dir.file("empty.png"), {});
    // The first two characters, "a" and a space, are the 0x61 0x20 quoted in the JPEG message
    // expected below.
    const std::string text = "a text of no format, long enough for any header";
    for (const char* name : {"text.jpg", "text.tga", "text.png.png"}) {
        writeFile(dir.file(name), std::vector<uint8_t>(text.begin(), text.end()));
    }
    std::vector<uint8_t> shortBmp = encodeBmp(solid(8, 8, 1, 2, 3));
    // Sixty bytes cannot hold a header and 8 x 8 pixels, so the decoder runs out of data in the
    // middle of the picture.
    shortBmp.resize(60);
    writeFile(dir.file("short.bmp"), shortBmp);
    // The texts are std::string because the one for missing.tif is put together at run time from
    // the folder's path.
    struct Case {
        std::string name;
        std::string text;
    };
    const Case cases[] = {
        {"empty.jpg", emptyFileText},
        {"empty.png", emptyFileText},
        {"text.jpg", "Not a JPEG file: starts with 0x61 0x20"},
        {"text.png.png", "incorrect PNG signature, it's no PNG or corrupted"},
        {"missing.tif", dir.file("missing.tif") + ": Cannot open"},
        {"missing.png", "No such file or directory"},
        {"missing.jpg", "No such file or directory"},
        {"missing.gif", "No such file or directory"},
        {"text.tga", "Image not of any known type, or corrupt"},
        {"short.bmp", fileTooShortText},
    };
    for (const Case& c : cases) {
        // A failure must replace earlier text, not keep it or append to it.
        std::string error = "stale";
        EXPECT_FALSE(decodeImage(dir.file(c.name), error)) << c.name;
        EXPECT_EQ(error, c.text) << c.name;
    }
}

// A named pipe in a folder is listed as an image when its name says so. Opening it must not wait
// for a writer: a decode stuck there holds its decode slot for ever, so the move's pause and the
// loader's teardown would hang the user interface. With no writer the pipe reads as empty.
TEST(DecodeImage, APipeWithAnImageNameFailsLikeAnEmptyFileInsteadOfWaiting) {
    TempDir dir;
    for (const char* extension : {".jpg", ".png", ".tif", ".tga"}) {
        const std::string pipe = dir.file(std::string("pipe") + extension);
        const std::string empty = dir.file(std::string("empty") + extension);
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0) << std::strerror(errno);
        writeFile(empty, {});
        // Runs on a thread of its own, so the test can time out while the decode is stuck. The
        // path is captured by value and the text comes back through the future, so the two threads
        // share no variables.
        std::future<std::string> decoding = std::async(std::launch::async, [pipe] {
            std::string error;
            decodeImage(pipe, error);
            return error;
        });
        if (decoding.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            // Release the reader that waits in open() so the test can end.
            const int writer = open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
            // Opening the write end frees a reader blocked in open(), and closing it again gives
            // that reader the end of the file. Without this, get() below would wait for ever.
            if (writer >= 0) close(writer);
            ADD_FAILURE() << extension << ": the decode waited for a writer";
        }
        const std::string pipeError = decoding.get();
        std::string emptyError;
        EXPECT_FALSE(decodeImage(empty, emptyError)) << extension;
        // The two paths differ, so the texts can only be equal if neither contains its file name.
        EXPECT_EQ(pipeError, emptyError) << extension;
    }
}

TEST(DecodeImage, BrokenTiffReportsLibTiffsLastMessage) {
    TempDir dir;
    // Starts with neither "II" nor "MM", the two byte orders TIFF knows. Read low byte first, 'X'
    // (0x58) and 'Y' (0x59) make 0x5958 = 22872, the number in the message checked at the end.
    writeFile(dir.file("magic.tif"), {'X', 'Y', 42, 0, 8, 0, 0, 0, 0, 0});
    std::vector<uint8_t> truncated = encodeTiff(coordinatePattern(64, 64));
    truncated.resize(truncated.size() / 2);
    writeFile(dir.file("truncated.tif"), truncated);
    for (const char* name : {"magic.tif", "truncated.tif"}) {
        std::string error;
        EXPECT_FALSE(decodeFile(dir.file(name), error)) << name;
        EXPECT_FALSE(error.empty()) << name;
        // LibTIFF passes the name of the reporting function to its handler separately from the
        // message, and that name must not reach the user.
        EXPECT_EQ(error.find("TIFFRead"), std::string::npos) << "module name must be left out";
    }
    std::string error;
    decodeFile(dir.file("magic.tif"), error);
    EXPECT_NE(error.find("bad magic number 22872 (0x5958)"), std::string::npos) << error;
}

TEST(DecodeImage, HeadersClaimingHugeImagesFailWithoutAllocating) {
    // Linux would grant the memory and kill the process once it is written; under AddressSanitizer
    // a huge malloc aborts at once. Either way a refusal must come before any large allocation.
    TempDir dir;
    // The budget can differ between machines. The block would take 60000 * 60000 * 4 = 14.4
    // billion bytes; where that fits, the files must still fail, but with a text that is not fixed
    // here.
    const bool overBudget = pixelBlockBytes(60000, 60000) > pixelBudget();
    writeFile(dir.file("huge.png"), pngClaiming(60000, 60000));
    // 65500 is the largest side libjpeg accepts, so the refusal comes from the pixel budget and
    // not from the library's own limit.
    writeFile(dir.file("huge.jpg"), jpegClaiming(65500, 65500));
    writeFile(dir.file("huge.tif"), tiffClaiming(60000, 60000));
    writeFile(dir.file("huge.bmp"), bmpClaiming(60000, 60000));
    // The largest side PNG allows. Four bytes for each pixel make 2^64 - 2^34 + 4, which just fits
    // in 64 bits; cut to 32 bits it would be 4 and look harmless.
    writeFile(dir.file("widest.png"), pngClaiming(0x7FFFFFFF, 0x7FFFFFFF));
    for (const char* name : {"huge.png", "huge.jpg", "huge.tif", "huge.bmp", "widest.png"}) {
        std::string error;
        EXPECT_FALSE(decodeFile(dir.file(name), error)) << name;
        EXPECT_FALSE(error.empty()) << name;
        if (overBudget) {
            EXPECT_EQ(error, "Cannot allocate memory") << name;
        }
    }
}

// A zero side makes the pixel block zero bytes long, which a check for too large a size alone
// would let through. The wording is left open; there only has to be some text.
TEST(DecodeImage, HeadersClaimingNoPixelsFail) {
    TempDir dir;
    writeFile(dir.file("zero-width.png"), pngClaiming(0, 4));
    writeFile(dir.file("zero-height.jpg"), jpegClaiming(16, 0));
    writeFile(dir.file("zero-width.tif"), tiffClaiming(0, 10));
    writeFile(dir.file("zero-height.tif"), tiffClaiming(10, 0));
    writeFile(dir.file("zero-width.bmp"), bmpClaiming(0, 2));
    for (const char* name : {"zero-width.png", "zero-height.jpg", "zero-width.tif",
                             "zero-height.tif", "zero-width.bmp"}) {
        std::string error;
        EXPECT_FALSE(decodeFile(dir.file(name), error)) << name;
        EXPECT_FALSE(error.empty()) << name;
    }
}

TEST(DecodeImage, ConcurrentFailuresEachKeepTheirOwnText) {
    TempDir dir;
    writeFile(dir.file("text.jpg"), {'h', 'e', 'l', 'l', 'o'});
    writeFile(dir.file("zeros.jpg"), std::vector<uint8_t>(16, 0));
    writeFile(dir.file("magic.tif"), {'X', 'Y', 42, 0, 8, 0, 0, 0, 0, 0});
    writeFile(dir.file("text.tga"), {'h', 'e', 'l', 'l', 'o'});
    std::vector<uint8_t> shortBmp = encodeBmp(solid(8, 8, 1, 2, 3));
    shortBmp.resize(60);
    writeFile(dir.file("short.bmp"), shortBmp);
    writeFile(dir.file("empty.png"), {});
    const std::vector<std::string> names{"text.jpg", "zeros.jpg", "magic.tif", "missing.tif",
                                         "text.tga", "short.bmp", "empty.png"};
    // Each file's text when it fails alone; the pairs of the same library must differ.
    std::vector<std::string> expected;
    for (const std::string& name : names) {
        std::string error;
        EXPECT_FALSE(decodeFile(dir.file(name), error));
        expected.push_back(error);
    }
    // If two threads overwrote each other's message in a library, equal texts would hide it. So
    // each pair from one library must differ before the threads start.
    ASSERT_NE(expected[0], expected[1]);
    ASSERT_NE(expected[2], expected[3]);
    ASSERT_NE(expected[4], expected[5]);

    // Holds every thread until all seven have arrived, so that the decodes really overlap.
    std::latch start(ptrdiff_t(names.size()));
    // Each thread changes only its own element, so no lock is needed. The counts are read after
    // the joins.
    std::vector<int> wrong(names.size(), 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < names.size(); ++t) {
        // The index is captured by value because the loop goes on changing it. Everything else is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < 200; ++round) {
                std::string error;
                // Counts a round as wrong if the decode succeeds or if its text differs from the
                // one seen when the file failed alone.
                if (decodeImage(dir.file(names[t]), error) || error != expected[t]) ++wrong[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (size_t t = 0; t < names.size(); ++t) EXPECT_EQ(wrong[t], 0) << names[t];
}

TEST(ReadWholeFile, ReadsEveryByte) {
    TempDir dir;
    std::vector<uint8_t> bytes(300000);
    // i * 7 alone repeats every 256 bytes. The shifted term adds one every 512 bytes, so byte 0 is
    // 0 and byte 512 is 1, and a block read twice or put in the wrong place shows.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + (i >> 9));
    writeFile(dir.file("data"), bytes);
    std::string error;
    std::optional<FileBytes> file = readWholeFile(dir.file("data"), error);
    ASSERT_TRUE(file) << error;
    ASSERT_EQ(file->size, bytes.size());
    EXPECT_EQ(0, std::memcmp(file->data.get(), bytes.data(), bytes.size()));

    // At this level an empty file is a success of size 0; it is decoding that turns it into
    // emptyFileText.
    writeFile(dir.file("empty"), {});
    file = readWholeFile(dir.file("empty"), error);
    ASSERT_TRUE(file) << error;
    EXPECT_EQ(file->size, 0u);
}

TEST(ReadWholeFile, FailuresGiveTheSystemText) {
    TempDir dir;
    std::string error;
    EXPECT_FALSE(readWholeFile(dir.file("missing"), error));
    EXPECT_EQ(error, "No such file or directory");
    // Linux lets a folder be opened for reading and refuses only the read itself, so this covers a
    // failure after a successful open.
    EXPECT_FALSE(readWholeFile(dir.path(), error));
    EXPECT_EQ(error, "Is a directory");
}

TEST(ReadWholeFile, FileShorterThanItsSizeFailsInsteadOfReadingForever) {
    // Kernel attribute files claim a page but hold a line.
    const char* path = "/sys/kernel/mm/transparent_hugepage/enabled";
    struct stat info;
    // The test needs a file whose reported size exceeds its content. Kernels without this
    // attribute skip it.
    if (stat(path, &info) != 0 || info.st_size != 4096) GTEST_SKIP() << "no such attribute file";
    std::string error;
    EXPECT_FALSE(readWholeFile(path, error));
    EXPECT_EQ(error, fileEndedEarlyText);
}

TEST(MemoryBudget, RefusesBlocksAboveTheBudgetWithEnomem) {
    const uint64_t budget = pixelBudget();
    ASSERT_GT(budget, 0u);
    // Cleared so that the ENOMEM checked below must come from the refused allocation.
    errno = 0;
    // One byte above the budget is the smallest size that must be refused.
    EXPECT_EQ(allocatePixels(budget + 1), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(runtimeErrorText(), "Cannot allocate memory");
    EXPECT_FALSE(fitsPixelBudget(UINT64_MAX));
    // An ordinary block of 300 * 200 * 4 = 240000 bytes is granted, and the caller releases it
    // with free.
    void* block = allocatePixels(pixelBlockBytes(300, 200));
    ASSERT_NE(block, nullptr);
    std::free(block);
    // The result, 17179344900, does not fit in 32 bits, so the size must be computed in 64.
    EXPECT_EQ(pixelBlockBytes(65535, 65535), 65535ull * 65535ull * 4);
    // A negative side gives 0 instead of turning into a huge unsigned number.
    EXPECT_EQ(pixelBlockBytes(-1, 10), 0u);
}

TEST(WidenText, KeepsUtf8MapsStrayBytesAndStopsAt1023Characters) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"caf\xc3\xa9 \xe2\x9c\x98", "caf\xc3\xa9 \xe2\x9c\x98"},  // valid UTF-8 stays
        {"caf\xe9", "caf\xc3\xa9"},                                // Latin-1 byte: U+00E9
        {"\xc3", "\xc3\x83"},                                      // cut sequence
        {"\xc0\xaf", "\xc3\x80\xc2\xaf"},                          // overlong "/"
        {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},              // a surrogate
        {"\xf4\x90\x80\x80", "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80"},  // beyond U+10FFFF
    };
    // A byte that is not part of valid UTF-8 becomes the character of the same number: 0xE9 turns
    // into U+00E9, written as C3 A9. Each byte of a bad sequence is mapped separately, so three
    // bad bytes give three characters.
    for (const Case& c : cases) EXPECT_EQ(widenText(c.in.c_str()), c.out) << c.in;
    EXPECT_EQ(widenText(nullptr), "");
    EXPECT_EQ(widenText(std::string(2000, 'a').c_str()), std::string(1023, 'a'));
    // The limit counts characters, not bytes.
    std::string accents;
    // 1100 two-byte characters must shrink to 1023 characters, which are 2046 bytes. A limit of
    // 1023 bytes would cut far earlier, and in the middle of a character.
    for (int i = 0; i < 1100; ++i) accents += "\xc3\xa9";
    std::string limited;
    for (int i = 0; i < 1023; ++i) limited += "\xc3\xa9";
    EXPECT_EQ(widenText(accents.c_str()), limited);
}

TEST(ErrorText, GivesTheCLibraryTextForTheThreadsErrno) {
    errno = ENOENT;
    EXPECT_EQ(runtimeErrorText(), "No such file or directory");
    errno = EACCES;
    EXPECT_EQ(systemErrorText(), "Permission denied");
    EXPECT_EQ(errorTextFor(ENOMEM), "Cannot allocate memory");
    // For a number the system does not know, only the presence of some text is required.
    EXPECT_FALSE(errorTextFor(123456).empty());
    // Each thread has its own errno.
    errno = ENOENT;
    std::string other;
    // The temporary thread is joined in the same statement, so its result is complete before it is
    // read.
    std::thread([&] {
        errno = EEXIST;
        other = runtimeErrorText();
    }).join();
    EXPECT_EQ(other, "File exists");
    EXPECT_EQ(runtimeErrorText(), "No such file or directory");
}
