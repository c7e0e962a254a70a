#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "fixtures/bmp_variants.h"
#include "fixtures/image_files.h"
#include "fixtures/psd_variants.h"
#include "pipeline/decode_image.h"
#include "pipeline/decoded_image.h"

using namespace vistrel;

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
    return std::to_string(v.bits) + " bits" + (v.os2 ? ", OS/2" : "") + (v.rle ? ", RLE" : "") +
           (v.os2v2Header ? ", OS/2 2.x header of " + std::to_string(v.os2v2Header) : "") +
           (v.masks565 ? ", 5-6-5 masks" : "");
}

// The picture with its green as six bits hold it.
Rgba withSixBitGreen(Rgba image) {
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const uint8_t six = image.at(x, y)[1] >> 2;
            image.at(x, y)[1] = uint8_t(six << 2 | six >> 4);
        }
    }
    return image;
}

// A TIFF of 32-bit floating-point samples, one strip a row, written with LibTIFF.
void writeFloatTiff(const std::string& path, int width, int height, int samples,
                    const std::vector<float>& values, int orientation = 1) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(samples));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(32));
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, uint16_t(SAMPLEFORMAT_IEEEFP));
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                 uint16_t(samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK));
    if (samples == 2 || samples == 4) {
        const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, uint16_t(1), &extra);
    }
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, uint16_t(orientation));
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(1));
    std::vector<float> row(size_t(width) * samples);
    for (int y = 0; y < height; ++y) {
        std::copy_n(values.begin() + long(y) * width * samples, row.size(), row.begin());
        ASSERT_GE(TIFFWriteScanline(tiff, row.data(), uint32_t(y), 0), 0);
    }
    TIFFClose(tiff);
}

}  // namespace

// Every kind that stb_image refused or got wrong decodes to exactly its picture. The OS/2 1.x
// palette images are the obvious fault: stb_image counts four entries too few in a 3-byte palette
// and takes the missing ones (white, at its end) from memory never written. It refuses OS/2 2.x
// headers, and 5-6-5 images with a palette behind their masks as corrupt.
TEST(BmpVariants, PaletteRleAndOs2ImagesDecodeExactly) {
    TempDir dir;
    const BmpVariant variants[] = {
        {1, false, false},
        {4, false, false},
        {8, false, false},
        {1, true, false},
        {4, true, false},
        {8, true, false},
        {4, false, true},
        {8, false, true},
        {16, false, false},
        {24, false, false},
        {8, false, false, 64},
        {4, false, false, 64},
        {24, false, false, 64},
        {8, false, true, 64},
        {8, false, false, 16},
        {1, false, false, 16},
        {16, false, false, 0, true},
    };
    for (const BmpVariant& v : variants) {
        const int colours = v.bits == 1 ? 2 : v.bits == 4 ? 16 : 200;
        // Odd widths: rows padded to 32 bits, RLE4 literal runs ending on half a byte.
        const Rgba picture =
            v.masks565 ? withSixBitGreen(fewColours(37, 23, colours)) : fewColours(37, 23, colours);
        writeFile(dir.file("variant.bmp"), encodeBmpVariant(picture, v));
        std::string error;
        const std::optional<DecodedImage> image = decodeImage(dir.file("variant.bmp"), error);
        EXPECT_TRUE(image) << describe(v) << ": " << error;
        if (!image) continue;
        EXPECT_EQ(image->width, 37) << describe(v);
        if (image->width != 37) continue;
        EXPECT_EQ(image->height, 23) << describe(v);
        if (image->height != 23) continue;
        [&] {  // a wrong pixel ends this case only
            for (int y = 0; y < 23; ++y) {
                for (int x = 0; x < 37; ++x) {
                    ASSERT_EQ(std::memcmp(image->pixels + (y * 37 + x) * 4, picture.at(x, y), 4), 0)
                        << describe(v) << ", pixel " << x << ", " << y;
                }
            }
        }();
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

// Greyscale (with and without alpha) and CMYK (with and without alpha) PSDs, raw and RLE, 8-bit.
// CMYK stores its inks inverted (255 is none): a colour is what its ink and black leave of white.
// Partly transparent pixels are stored matted against white, as in RGB files.
TEST(PsdVariants, GreyAndCmykDecodeToRgba) {
    TempDir dir;
    const int w = 21, h = 13;
    const size_t n = size_t(w) * h;
    std::vector<uint8_t> grey(n), alpha(n), c(n), m(n), y(n), k(n);
    for (size_t i = 0; i < n; ++i) {
        grey[i] = uint8_t(i * 7);
        alpha[i] = i % 3 == 0 ? 255 : i % 3 == 1 ? 0 : 128;
        c[i] = uint8_t(255 - i % 200);
        m[i] = uint8_t(i * 3);
        y[i] = uint8_t(255 - i % 50);
        k[i] = uint8_t(i % 2 ? 255 : 100);
    }
    // Grey matted against white at half alpha: the reader takes the matte out again.
    std::vector<uint8_t> matted = grey;
    for (size_t i = 0; i < n; ++i) {
        if (alpha[i] == 128) matted[i] = uint8_t((grey[i] * 128 + 255 * 127 + 127) / 255);
    }
    struct Case {
        const char* name;
        int mode;
        std::vector<std::vector<uint8_t>> planes;
    };
    const Case cases[] = {
        {"grey", 1, {grey}},
        {"grey-alpha", 1, {matted, alpha}},
        {"grey-extra-channels", 1, {matted, alpha, c, m}},
        {"cmyk", 4, {c, m, y, k}},
        {"cmyk-alpha", 4, {c, m, y, k, alpha}},
    };
    for (const Case& cs : cases) {
        for (bool rle : {false, true}) {
            const std::string name = std::string(cs.name) + (rle ? "-rle" : "") + ".psd";
            writeFile(dir.file(name), encodePsdPlanes(w, h, cs.mode, cs.planes, rle));
            std::string error;
            const std::optional<DecodedImage> image = decodeImage(dir.file(name), error);
            EXPECT_TRUE(image) << name << ": " << error;
            if (!image) continue;
            EXPECT_EQ(image->width, w);
            if (image->width != w) continue;
            EXPECT_EQ(image->height, h);
            if (image->height != h) continue;
            const bool hasAlpha = cs.planes.size() > (cs.mode == 1 ? 1u : 4u);
            [&] {  // a wrong pixel ends this case only
                for (size_t i = 0; i < n; ++i) {
                    const uint8_t* p = image->pixels + i * 4;
                    const int a = hasAlpha ? alpha[i] : 255;
                    ASSERT_EQ(p[3], a) << name << ", pixel " << i;
                    if (a == 0) continue;
                    if (cs.mode == 1) {
                        for (int ch = 0; ch < 3; ++ch)
                            ASSERT_NEAR(p[ch], grey[i], 1) << name << ", pixel " << i;
                    } else if (a == 255) {
                        ASSERT_EQ(p[0], (c[i] * k[i] + 127) / 255) << name << ", pixel " << i;
                        ASSERT_EQ(p[1], (m[i] * k[i] + 127) / 255) << name << ", pixel " << i;
                        ASSERT_EQ(p[2], (y[i] * k[i] + 127) / 255) << name << ", pixel " << i;
                    }
                }
            }();
        }
    }
}

// Floating-point TIFFs, which LibTIFF's RGBA reader refuses, are clamped to 0..1 (NaN as 0) and
// brought to 8 bits; grey and RGB, with and without alpha, mirrored as every other TIFF is.
TEST(FloatTiff, SamplesAreClampedToEightBits) {
    TempDir dir;
    const int w = 5, h = 3;
    const float special[] = {-0.5f, 0.0f, 0.25f, 0.5f, 1.0f, 7.0f, NAN, 1.0f / 255};
    auto valueAt = [&](size_t i) { return special[i % 8]; };
    auto eight = [](float v) {
        return std::isnan(v) || v <= 0 ? 0 : v >= 1 ? 255 : int(v * 255 + 0.5f);
    };
    for (int samples = 1; samples <= 4; ++samples) {
        for (int orientation : {1, 2}) {
            std::vector<float> values(size_t(w) * h * samples);
            for (size_t i = 0; i < values.size(); ++i) values[i] = valueAt(i);
            const std::string path = dir.file("float-" + std::to_string(samples) + "-" +
                                              std::to_string(orientation) + ".tif");
            writeFloatTiff(path, w, h, samples, values, orientation);
            std::string error;
            const std::optional<DecodedImage> image = decodeImage(path, error);
            EXPECT_TRUE(image) << samples << " samples: " << error;
            if (!image) continue;
            EXPECT_EQ(image->width, w);
            if (image->width != w) continue;
            EXPECT_EQ(image->height, h);
            if (image->height != h) continue;
            [&] {  // a wrong pixel ends this case only
                for (int y = 0; y < h; ++y) {
                    for (int x = 0; x < w; ++x) {
                        const int storedX = orientation == 2 ? w - 1 - x : x;
                        const float* v = &values[(size_t(y) * w + storedX) * samples];
                        const uint8_t* p = image->pixels + (y * w + x) * 4;
                        const bool grey = samples < 3;
                        const int want[4] = {eight(v[0]), eight(grey ? v[0] : v[1]),
                                             eight(grey ? v[0] : v[2]),
                                             samples % 2 == 0 ? eight(v[samples - 1]) : 255};
                        for (int c = 0; c < 4; ++c) {
                            ASSERT_EQ(p[c], want[c]) << samples << " samples, orientation "
                                                     << orientation << ", pixel " << x << ", " << y;
                        }
                    }
                }
            }();
        }
    }
}
