// Fills a folder with sample files of the formats beyond JPEG, PNG and TIFF, for trying them by
// hand (the files the tests make in code, written once at a viewable size).
// Usage: make_format_folder raw <folder>     DNGs with and without previews, one with an .xmp,
//                                              and a JPEG with its raw file beside it
//        make_format_folder modern <folder>  HEIC, AVIF and WebP files and damaged JPEGs
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "fixtures/image_files.h"
#include "fixtures/modern_formats.h"
#include "fixtures/raw_files.h"

using namespace fixtures;

namespace {

constexpr int width = 1200;
constexpr int height = 800;

void writeRaw(const std::string& folder) {
    DngParts preview;
    preview.sensor = photoLike(width, height, 1);
    preview.fullPreview = encodeJpeg(preview.sensor, 90);
    writeFile(folder + "/DSC_0001.dng", encodeDng(preview));

    DngParts small;  // a preview too small for any tile: the raw data is developed
    small.sensor = photoLike(width, height, 2);
    small.smallPreview = encodeJpeg(photoLike(80, 60, 2), 90);
    writeFile(folder + "/DSC_0002.dng", encodeDng(small));

    DngParts turned;  // no preview, stored on its side
    turned.sensor = photoLike(width, height, 3);
    turned.orientation = 6;
    writeFile(folder + "/DSC_0003.dng", encodeDng(turned));

    DngParts withXmp;
    withXmp.sensor = photoLike(width, height, 4);
    withXmp.fullPreview = encodeJpeg(withXmp.sensor, 90);
    writeFile(folder + "/DSC_0004.dng", encodeDng(withXmp));
    const std::string xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><!-- DSC_0004 --></x:xmpmeta>\n";
    writeFile(folder + "/DSC_0004.xmp", std::vector<uint8_t>(xmp.begin(), xmp.end()));

    DngParts pairRaw;  // the camera's raw + JPEG pair: one item, the raw file its sidecar
    pairRaw.sensor = photoLike(width, height, 5);
    writeFile(folder + "/IMG_0005.dng", encodeDng(pairRaw));
    writeFile(folder + "/IMG_0005.jpg", encodeJpeg(pairRaw.sensor, 90));
}

// Where a JPEG's entropy-coded data starts (behind the scan header).
size_t scanStart(const std::vector<uint8_t>& jpeg) {
    for (size_t i = 2; i + 3 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA)
            return i + 2 + (size_t(jpeg[i + 2]) << 8 | jpeg[i + 3]);
    }
    return jpeg.size();
}

void writeModern(const std::string& folder) {
    HeifOptions heic;
    heic.lossless = false;
    writeFile(folder + "/phone.heic", encodeHeif(photoLike(width, height, 6), heic));
    HeifOptions turned = heic;
    turned.orientation = 6;
    writeFile(folder + "/phone-turned.heic", encodeHeif(photoLike(height, width, 7), turned));
    HeifOptions avif;
    avif.av1 = true;
    avif.lossless = false;
    writeFile(folder + "/export.avif", encodeHeif(photoLike(width, height, 8), avif));
    writeFile(folder + "/export.webp", encodeWebp(photoLike(width, height, 9), false, 85));

    const std::vector<uint8_t> jpeg = encodeJpeg(photoLike(width, height, 10), 90);
    const size_t data = scanStart(jpeg);
    std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + long(data + (jpeg.size() - data) / 2));
    writeFile(folder + "/card-cut.jpg", cut);  // a card that failed half-way through the file
    std::vector<uint8_t> stray = jpeg;
    stray.insert(stray.end() - 2, 16, 0x12);  // stray bytes before the end marker
    writeFile(folder + "/card-stray-bytes.jpg", stray);
    writeFile(folder + "/sound.jpg", jpeg);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string kind = argc == 3 ? argv[1] : "";
    if (kind != "raw" && kind != "modern") {
        std::fprintf(stderr, "Usage: %s raw|modern <folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[2];
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "cannot make %s: %s\n", folder.c_str(), std::strerror(errno));
        return 1;
    }
    if (kind == "raw") {
        writeRaw(folder);
    } else {
        writeModern(folder);
    }
    return 0;
}
