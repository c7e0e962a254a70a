// Reading the capture times and ratings of a 2,000-image folder, as the capture order needs them
// before its first page: Vistrel's reader one image after another, next to the folder scan alone
// (what name order needs) and to exiftool reading the same fields of the same files (skipped
// without Debian's libimage-exiftool-perl).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "collection/scan_folder.h"
#include "fixtures/image_files.h"
#include "fixtures/metadata_files.h"
#include "metadata/capture_order.h"
#include "metadata/image_metadata.h"
#include "vips_peer.h"

namespace vistrel {}
using namespace vistrel;

namespace {

double secondsOf(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    fixtures::TempDir folder("vistrel-capture-bench");
    // Twenty camera-like JPEGs with EXIF times, sub-seconds and a rating, copied over the folder.
    std::vector<std::vector<uint8_t>> variants;
    for (int v = 0; v < 20; ++v) {
        const std::string scratch = folder.file("scratch.jpg");
        fixtures::writeFile(scratch, fixtures::encodeJpeg(fixtures::photoLike(320, 240, v)));
        char when[32];
        std::snprintf(when, sizeof when, "2024:05:01 %02d:%02d:00", v % 24, (v * 7) % 60);
        fixtures::EmbeddedFields fields;
        fields.dateTimeOriginal = when;
        fields.subSecTimeOriginal = std::to_string(v * 3);
        fields.xmpRating = v % 6;
        if (!fixtures::writeEmbeddedFields(scratch, fields)) {
            std::fprintf(stderr, "could not write the EXIF fixture\n");
            return 1;
        }
        variants.push_back(fixtures::readFile(scratch));
        std::remove(scratch.c_str());
    }
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%05d.jpg", i);
        fixtures::writeFile(folder.file(name), variants[size_t(i) % variants.size()]);
    }

    std::vector<ThumbItem> items;
    const double scan = secondsOf([&] { items = scanFolder(folder.path()); });
    std::vector<CaptureTime> times;
    const double read = secondsOf([&] {
        for (const ThumbItem& item : items)
            times.push_back(readImageMetadata(item.path, item.rawPartners).captured);
        captureOrder(times);
    });
    std::printf("%d JPEGs with EXIF and XMP\n", count);
    std::printf("  %-46s %8.1f ms\n", "folder scan (name order)", scan * 1000);
    std::printf("  %-46s %8.1f ms  %6.0f images/s\n", "capture times, ratings, labels, order",
                read * 1000, count / read);
    if (const auto exiftool = onPath("exiftool")) {
        const std::string command = *exiftool +
                                    " -q -q -fast2 -T -DateTimeOriginal -SubSecTimeOriginal "
                                    "-OffsetTimeOriginal -XMP-xmp:Rating '" +
                                    folder.path() + "' > /dev/null";
        int status = 0;
        const double peer = secondsOf([&] { status = std::system(command.c_str()); });
        if (status == 0)
            std::printf("  %-46s %8.1f ms  %6.0f images/s\n", "exiftool -fast2 (one process)",
                        peer * 1000, count / peer);
        else
            std::printf("  exiftool failed: column skipped\n");
    } else {
        std::printf("  exiftool not found: column skipped\n");
    }
    return 0;
}
