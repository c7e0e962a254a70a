#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "fixtures/bmp_variants.h"
#include "fixtures/image_files.h"
#include "pipeline/decode_image.h"
#include "pipeline/decoders.h"

using namespace fixtures;

namespace {

// A picture of at most `colours` colours, white among them, each channel a 5-bit value widened
// as 5-5-5 BMPs widen it: every kind of BMP holds it exactly.
Rgba fewColours(int width, int height, int colours) {
    Rgba image = solid(width, height, 255, 255, 255);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Runs of equal pixels and stretches where every pixel differs, for both RLE forms.
            const int k = (x / 3 + y) % 2 ? (x + 2 * y) % colours : (x / 5 + y) % colours;
            if (k == 0) continue;  // white
            uint8_t* p = image.at(x, y);
            for (int c = 0; c < 3; ++c) {
                const int five = (k * (7 + 5 * c)) % 32;
                p[c] = uint8_t(five << 3 | five >> 2);
            }
        }
    }
    return image;
}

std::string describe(const BmpVariant& v) {
    return std::to_string(v.bits) + " bits" + (v.os2 ? ", OS/2" : "") + (v.rle ? ", RLE" : "");
}

}  // namespace

// Every kind that stb_image refused or got wrong decodes to exactly its picture. The OS/2 1.x
// palette images are the obvious fault: stb_image counts four entries too few in a 3-byte palette
// and takes the missing ones (white, at its end) from memory never written.
TEST(BmpVariants, PaletteRleAndOs2ImagesDecodeExactly) {
    TempDir dir;
    const BmpVariant variants[] = {
        {1, false, false},  {4, false, false},  {8, false, false}, {1, true, false},
        {4, true, false},   {8, true, false},   {4, false, true},  {8, false, true},
        {16, false, false}, {24, false, false},
    };
    for (const BmpVariant& v : variants) {
        const int colours = v.bits == 1 ? 2 : v.bits == 4 ? 16 : 200;
        // Odd widths: rows padded to 32 bits, RLE4 literal runs ending on half a byte.
        const Rgba picture = fewColours(37, 23, colours);
        writeFile(dir.file("variant.bmp"), encodeBmpVariant(picture, v));
        std::string error;
        const std::optional<DecodedImage> image = decodeImage(dir.file("variant.bmp"), error);
        ASSERT_TRUE(image) << describe(v) << ": " << error;
        ASSERT_EQ(image->width, 37) << describe(v);
        ASSERT_EQ(image->height, 23) << describe(v);
        for (int y = 0; y < 23; ++y) {
            for (int x = 0; x < 37; ++x) {
                ASSERT_EQ(std::memcmp(image->pixels + (y * 37 + x) * 4, picture.at(x, y), 4), 0)
                    << describe(v) << ", pixel " << x << ", " << y;
            }
        }
    }
}

TEST(BmpVariants, CutOrBrokenFilesFailWithTheirReason) {
    TempDir dir;
    const Rgba picture = fewColours(40, 20, 16);
    std::vector<uint8_t> raw = encodeBmpVariant(picture, {4, true, false});
    raw.resize(raw.size() - 30);
    std::vector<uint8_t> rle = encodeBmpVariant(picture, {8, false, true});
    rle.resize(rle.size() / 2);
    std::vector<uint8_t> noPalette = encodeBmpVariant(picture, {8, false, false});
    noPalette[10] = 14 + 40;  // the pixels start right behind the header: no palette
    noPalette[11] = 0;
    std::vector<uint8_t> rleTopDown = encodeBmpVariant(picture, {8, false, true});
    rleTopDown[25] = 0xFF;  // height negative: RLE has no top-down form
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string text;
    };
    const Case cases[] = {
        {"cut-os2.bmp", raw, fileTooShortText},
        {"cut-rle.bmp", rle, fileTooShortText},
        {"no-palette.bmp", noPalette, "Corrupt BMP"},
        {"rle-top-down.bmp", rleTopDown, "Corrupt BMP"},
    };
    for (const Case& c : cases) {
        writeFile(dir.file(c.name), c.bytes);
        std::string error;
        EXPECT_FALSE(decodeImage(dir.file(c.name), error)) << c.name;
        EXPECT_EQ(error, c.text) << c.name;
    }
}
