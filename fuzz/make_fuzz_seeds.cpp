// Writes a seed corpus for load_tile_fuzzer, heif_fuzzer, webp_fuzzer and raw_fuzzer into the
// folder given: a small picture of every format under its own extension, JPEG, TIFF and HEIF files
// that carry an orientation, and DNG files with and without previews, damaged or with pixels that
// are not square (extension index 0 is ".dng" for raw_fuzzer), files whose content is another
// format than their name says, an empty one and JPEGs whose headers warn, each in every view mode;
// and XMP sidecars for xmp_sidecar_fuzzer. Made in code, never checked in.
#include <cstdio>
#include <string>
#include <vector>

#include "fixtures/bmp_variants.h"
#include "fixtures/heif_grid_file.h"
#include "fixtures/image_files.h"
#include "fixtures/jpeg_variants.h"
#include "fixtures/metadata_files.h"
#include "fixtures/modern_formats.h"
#include "fixtures/oriented_files.h"
#include "fixtures/psd_variants.h"
#include "fixtures/raw_files.h"

namespace vistrel {}
using namespace vistrel;

using namespace fixtures;

namespace {

// Two stray bytes between the start of image and the first segment.
std::vector<uint8_t> withJunkAfterStart(std::vector<uint8_t> jpeg) {
    jpeg.insert(jpeg.begin() + 2, {0x12, 0x34});
    return jpeg;
}

// TurboJPEG writes its JFIF segment first: the major version is its 10th byte.
std::vector<uint8_t> withJfifMajor(std::vector<uint8_t> jpeg, uint8_t major) {
    jpeg[11] = major;
    return jpeg;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s folder\n", argv[0]);
        return 2;
    }
    Rgba picture = coordinatePattern(13, 9);
    for (size_t i = 3; i < picture.pixels.size(); i += 16) picture.pixels[i] = uint8_t(i);
    struct Seed {
        int extension;  // index into the fuzzer's list
        std::vector<uint8_t> bytes;
    };
    const Seed seeds[] = {
        {0, encodeJpeg(picture)},
        {2, encodePng(picture)},
        {3, encodeTiff(picture, true)},
        {5, encodeBmp(picture)},
        {6, encodeGif(picture, true)},
        {7, encodePsd(picture)},
        {8, encodeTga(picture)},
        // Pictures stored turned, with the tag that turns them upright.
        {0, withExifOrientation(encodeJpeg(picture), 6)},
        {0, withExifOrientation(encodeJpeg(picture), 8, false)},
        {1, withExifOrientation(encodeJpeg(picture), 3)},
        {3, encodeTiff(picture, false, 5)},
        {4, encodeTiff(picture, false, 8)},
        // Palette BMPs (RLE8, OS/2 1.x) and a CMYK PSD with alpha, read by readers of their own.
        {5, encodeBmpVariant(picture, {8, false, true})},
        {5, encodeBmpVariant(picture, {8, true, false})},
        {7, encodePsdPlanes(13, 9, 4, std::vector<std::vector<uint8_t>>(5, picture.pixels), true)},
        // For heif_fuzzer and webp_fuzzer, which take any extension index (9 here: no extension
        // for load_tile_fuzzer): HEVC and AV1, lossy with alpha and a turn, lossless, a grid; WebP
        // lossy, lossless with alpha, animated.
        {9, encodeHeif(picture, {.lossless = false, .orientation = 6, .alpha = true})},
        {9, encodeHeif(picture, {.av1 = true, .lossless = false, .orientation = 5})},
        {9, encodeHeif(picture, {.av1 = true, .alpha = true})},
        // A grid of HEVC tiles cut at the canvas's edges, turned and mirrored, as phones write.
        {9, encodeHeifGrid(coordinatePattern(150, 100),
                           {.width = 150, .height = 100, .irot = 1, .imir = 0})},
        {9, encodeWebp(picture, false)},
        {9, encodeWebp(picture)},
        {9, encodeAnimatedWebp({picture, solid(13, 9, 1, 2, 3)})},
        // Raw files: developed, and showing a preview in both sizes; turned by their orientation.
        {0, encodeDng(DngParts{coordinatePattern(24, 16), {}, {}, 6})},
        {0, encodeDng(DngParts{coordinatePattern(24, 16), encodeJpeg(coordinatePattern(24, 16)),
                               encodeJpeg(coordinatePattern(8, 8)), 3})},
        {0, encodeDng(
                DngParts{coordinatePattern(24, 16), {}, encodeJpeg(coordinatePattern(8, 8)), 8})},
        // Raw data LibRaw reports damaged and decodes on; pixels twice as wide as they are high.
        {0, encodeDng(DngParts{.sensor = coordinatePattern(32, 24), .damagedData = true})},
        {0, encodeDng(DngParts{.sensor = coordinatePattern(32, 24), .defaultScaleX = 2})},
        // Many empty scans of a progressive JPEG.
        {0, emptyScansJpeg(64, 40)},
        // JPEGs whose headers warn (stray bytes before a segment, an unknown JFIF revision) and
        // one of a sampling only libjpeg names.
        {0, withJunkAfterStart(encodeJpeg(picture))},
        {0, withJfifMajor(encodeJpeg(picture), 2)},
        {0, encodeJpegWith(picture, JpegVariant{"311", 3, 1})},
        // Content other than the name says: PNG as .png/.nef, TIFF as .jpeg/.cr2 (raw_fuzzer takes
        // the index modulo 8), JPEG as .tif; and an empty file.
        {2, encodeJpeg(picture)},
        {1, encodeTiff(picture)},
        {3, encodeJpeg(picture)},
        {0, {}},
        // OS/2 2.x BMPs, long and short header, and 5-6-5 with a palette.
        {5, encodeBmpVariant(picture, {8, false, false, 64})},
        {5, encodeBmpVariant(picture, {24, false, false, 16})},
        {5, encodeBmpVariant(picture, {16, false, false, 0, true})},
    };
    int written = 0;
    for (const Seed& seed : seeds) {
        for (uint8_t mode = 0; mode < 4; ++mode) {
            std::vector<uint8_t> input{uint8_t(seed.extension), uint8_t(mode | 1 << 2), 40, 30};
            input.insert(input.end(), seed.bytes.begin(), seed.bytes.end());
            writeFile(std::string(argv[1]) + "/seed-" + std::to_string(written / 4) + "-" +
                          std::to_string(static_cast<uint32_t>(mode)),
                      input);
            ++written;
        }
    }
    // TIFFs that the thumbnail modes read reduced at a 10 x 8 tile: grey in strips that end inside
    // a square (turned), grey with white as 0 and RGB in tiles.
    const std::string scratch = std::string(argv[1]) + "/scratch.tif";
    for (const TiffLayout& layout :
         {TiffLayout{true, false, 5, 3, 0, 6}, TiffLayout{true, true, 8, 0, 16, 1},
          TiffLayout{false, false, 1, 0, 16, 3}}) {
        writeTiff(scratch, photoLike(48, 40, uint32_t(written)), layout);
        const std::vector<uint8_t> bytes = readFile(scratch);
        for (uint8_t mode = 2; mode < 4; ++mode) {
            std::vector<uint8_t> input{3, mode, 9, 7};
            input.insert(input.end(), bytes.begin(), bytes.end());
            writeFile(std::string(argv[1]) + "/seed-reduced-" + std::to_string(written), input);
            ++written;
        }
    }
    std::remove(scratch.c_str());
    // Sidecars as the editors write them: attributes, elements, arrays, structures, a history.
    const std::string sidecars[] = {
        xmpPacket("xmp:Rating='3' xmp:Label='Red'"),
        xmpPacket("",
                  "<xmp:Rating>5</xmp:Rating><dc:subject><rdf:Bag><rdf:li>a</rdf:li>"
                  "</rdf:Bag></dc:subject><dc:title><rdf:Alt><rdf:li xml:lang='x-default'>t"
                  "</rdf:li></rdf:Alt></dc:title>"),
        xmpPacket("xmlns:h='http://example.org/h/' h:version='2'",
                  "<h:history><rdf:Seq><rdf:li h:num='0' h:op='exposure'/><rdf:li "
                  "rdf:parseType='Resource'><h:num>1</h:num></rdf:li></rdf:Seq></h:history>"),
    };
    for (const std::string& text : sidecars) {
        writeFile(std::string(argv[1]) + "/seed-xmp-" + std::to_string(written),
                  std::vector<uint8_t>(text.begin(), text.end()));
        ++written;
    }
    std::printf("%d seeds\n", written);
    return 0;
}
