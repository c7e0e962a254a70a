/*
 * Gathers an image's rating, label and capture time from several places and settles which one
 * wins. readImageMetadata asks the sidecars first, then opens the image and its raw partners
 * through readEmbeddedMetadata only while a part is still open, and last falls back to the
 * modification time. Each part is filled once, by the first source that has it. A failure does not
 * stop the search: an unreadable sidecar leaves a text behind and the next source is asked.
 */
#include "metadata/image_metadata.h"

#include <sys/stat.h>

#include <exiv2/exiv2.hpp>

#include "metadata/exiv2_setup.h"
#include "metadata/xmp_sidecar.h"

namespace vistrel {

namespace {

// An absent key gives none, which stays distinct from a key that holds empty text.
template <typename Data, typename Key>
std::optional<std::string> textOf(const Data& data, const char* key) {
    const auto found = data.findKey(Key(key));
    if (found == data.end()) return std::nullopt;
    return found->toString();
}

std::optional<CaptureTime> exifTime(const Exiv2::ExifData& exif) {
    using Exif = Exiv2::ExifKey;
    // TIFF/EP files (DNG among them) may keep it in the first directory instead.
    for (const char* key : {"Exif.Photo.DateTimeOriginal", "Exif.Image.DateTimeOriginal"}) {
        const auto dateTime = textOf<Exiv2::ExifData, Exif>(exif, key);
        if (!dateTime) continue;
        const auto subSeconds =
            textOf<Exiv2::ExifData, Exif>(exif, "Exif.Photo.SubSecTimeOriginal");
        const auto offset = textOf<Exiv2::ExifData, Exif>(exif, "Exif.Photo.OffsetTimeOriginal");
        // A date text that yields no time does not end the search; the loop goes on to the other
        // key.
        if (auto time = exifCaptureTime(*dateTime, subSeconds.value_or(""), offset.value_or("")))
            return time;
    }
    return std::nullopt;
}

}  // namespace

EmbeddedMetadata readEmbeddedMetadata(const std::string& path) {
    EmbeddedMetadata found;
    // Exiv2 would wait on a pipe.
    struct stat st {};
    // stat follows links, so a link to a regular file passes and a link to a pipe does not.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return found;
    // Exiv2 fetches a path that starts with a protocol ("http://...") from the network.
    const std::string local = path.starts_with('/') ? path : "./" + path;
    prepareExiv2();
    try {
        const auto image = Exiv2::ImageFactory::open(local, false);
        if (!image.get()) return found;
        image->readMetadata();
        if (const auto xmp =
                textOf<Exiv2::XmpData, Exiv2::XmpKey>(image->xmpData(), "Xmp.xmp.Rating"))
            found.rating = ratingFromText(*xmp);
        // Also reached when the XMP rating is there but its text gave no rating.
        if (!found.rating) {
            if (const auto exif =
                    textOf<Exiv2::ExifData, Exiv2::ExifKey>(image->exifData(), "Exif.Image.Rating"))
                found.rating = ratingFromText(*exif);
        }
        // Read last, so an exception thrown here leaves the rating found above in place.
        found.captured = exifTime(image->exifData());
    } catch (...) {
        // Exiv2 throws for unknown and damaged files alike; what was read so far stands.
    }
    return found;
}

ImageMetadata readImageMetadata(const std::string& imagePath,
                                const std::vector<std::string>& rawPartners) {
    ImageMetadata metadata;
    SidecarAppraisal fromSidecars;
    for (const std::string& sidecar : existingXmpSidecars(imagePath, rawPartners)) {
        SidecarAppraisal found;
        std::string errorText;
        if (!readSidecar(sidecar, found, errorText)) {
            // Only the first failure is kept; later sidecars are still read and may fill both
            // parts.
            if (metadata.errorText.empty()) metadata.errorText = errorText;
            continue;
        }
        // Example: a first sidecar with only a label and a second with rating 3 and another label
        // give the first one's label and rating 3.
        if (!fromSidecars.rating) fromSidecars.rating = found.rating;
        if (!fromSidecars.label) fromSidecars.label = found.label;
    }
    metadata.appraisal.label = fromSidecars.label.value_or(ColorLabel::None);

    std::optional<int32_t> rating = fromSidecars.rating;
    std::vector<std::string> files{imagePath};
    files.insert(files.end(), rawPartners.begin(), rawPartners.end());
    for (const std::string& file : files) {
        // Presence counts, not the value: a rating of 0 from a sidecar is an answer and keeps an
        // embedded 4 out.
        if (rating && metadata.captured.source != CaptureTime::Source::Unknown) break;
        const EmbeddedMetadata embedded = readEmbeddedMetadata(file);
        if (!rating) rating = embedded.rating;
        if (metadata.captured.source == CaptureTime::Source::Unknown && embedded.captured)
            metadata.captured = *embedded.captured;
    }
    metadata.appraisal.rating = rating.value_or(0);

    struct stat st {};
    if (metadata.captured.source == CaptureTime::Source::Unknown &&
        ::stat(imagePath.c_str(), &st) == 0)
        metadata.captured = fileModifiedTime(st.st_mtim.tv_sec, int32_t(st.st_mtim.tv_nsec));
    return metadata;
}

}  // namespace vistrel
