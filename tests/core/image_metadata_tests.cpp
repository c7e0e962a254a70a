/*
 * Checks how the metadata of an image is put together from embedded fields, sidecar files and a
 * raw partner, and how a directory of such images is listed as text. Each test builds small real
 * files in its fixture's temporary directory, then calls the readers on their paths and compares
 * the result. Files have to be complete before the read, and a modification time has to be set
 * after the last write to that file, since writing changes it. Single-image tests pass the raw
 * partner explicitly, while the listing test gives only the directory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <string>
#include <vector>

#include "culling/image_list.h"
#include "fixtures/image_files.h"
#include "fixtures/metadata_files.h"
#include "fixtures/raw_files.h"
#include "metadata/image_metadata.h"

using namespace vistrel;
using fixtures::EmbeddedFields;

namespace {

void writeText(const std::string& path, const std::string& text) {
    fixtures::writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// A 16 x 16 sensor is enough, because these tests look at the metadata and not at the pixels; the
// other parts keep their defaults.
std::vector<uint8_t> rawFile() {
    fixtures::DngParts parts;
    parts.sensor = fixtures::coordinatePattern(16, 16);
    return fixtures::encodeDng(parts);
}

// Sets a file's modification time to the given seconds since the epoch.
void touch(const std::string& path, int64_t seconds) {
    // utimes takes the access time first and the modification time second; both get the same
    // value, with no microseconds.
    const struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    // A failed ASSERT returns from this helper only, so the calling test still runs on, though it
    // is marked as failed.
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

// GoogleTest constructs a new fixture for each test, so every test has its own directory object
// and can reuse file names.
class ImageMetadataTest : public ::testing::Test {
protected:
    fixtures::TempDir dir{"vistrel-metadata"};
    std::string jpeg(const std::string& name, const EmbeddedFields& fields) {
        const std::string path = dir.file(name);
        fixtures::writeFile(path, fixtures::encodeJpeg(fixtures::solid(8, 8, 1, 2, 3)));
        // Only a rating or a capture date causes a metadata write. A sub-second or offset text
        // alone would leave the JPEG without embedded fields.
        if (fields.exifRating || fields.xmpRating || !fields.dateTimeOriginal.empty()) {
            EXPECT_TRUE(fixtures::writeEmbeddedFields(path, fields));
        }
        return path;
    }
};

// Each part comes from the first source that holds it: the sidecars (base name first), then the
// image's own XMP, then its EXIF, then its raw partner; a broken sidecar is reported and skipped.
TEST_F(ImageMetadataTest, EachPartComesFromTheFirstSourceHoldingIt) {
    const std::string when = "2024:05:01 14:03:22";
    struct Case {
        std::string name;
        EmbeddedFields embedded;
        std::vector<std::pair<std::string, std::string>> sidecars;  // name suffix, packet
        Appraisal expected;
        bool errorExpected = false;
    };
    // Rating and label are resolved separately. With two sidecars, ".xmp" gives only Green and
    // ".jpg.xmp" gives 3 and Blue: the label stays Green, and the rating falls through to 3. A
    // sidecar rating of 0 counts as held, so it hides the embedded 4.
    const Case cases[] = {
        {"none", {}, {}, {0, ColorLabel::None}},
        {"exif", {.exifRating = 2}, {}, {2, ColorLabel::None}},
        {"xmp over exif", {.exifRating = 2, .xmpRating = 4}, {}, {4, ColorLabel::None}},
        {"sidecar over embedded",
         {.dateTimeOriginal = when, .xmpRating = 4},
         {{".xmp", fixtures::xmpPacket("xmp:Rating='1' xmp:Label='Red'")}},
         {1, ColorLabel::Red}},
        {"sidecar 0 hides embedded",
         {.xmpRating = 4},
         {{".jpg.xmp", fixtures::xmpPacket("xmp:Rating='0'")}},
         {0, ColorLabel::None}},
        {"parts from two sidecars",
         {},
         {{".xmp", fixtures::xmpPacket("xmp:Label='Green'")},
          {".jpg.xmp", fixtures::xmpPacket("xmp:Rating='3' xmp:Label='Blue'")}},
         {3, ColorLabel::Green}},
        {"broken sidecar",
         {.exifRating = 5},
         {{".xmp", "<broken"}, {".jpg.xmp", fixtures::xmpPacket("xmp:Label='Yellow'")}},
         {5, ColorLabel::Yellow},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string base = dir.file(c.name);
        const std::string image = jpeg(c.name + ".jpg", c.embedded);
        // The suffix follows the name without its extension: case "exif" would get "exif.xmp" or
        // "exif.jpg.xmp".
        for (const auto& [suffix, packet] : c.sidecars) writeText(base + suffix, packet);
        const ImageMetadata metadata = readImageMetadata(image, {});
        EXPECT_EQ(metadata.appraisal, c.expected);
        // Compares both ways: an unexpected error text fails the case, and so does a missing one.
        EXPECT_EQ(metadata.errorText.empty(), !c.errorExpected) << metadata.errorText;
    }
}

// EXIF time where the file has one (JPEG, TIFF with it in the first directory, the raw partner
// of a JPEG without one), else the image's modification time.
TEST_F(ImageMetadataTest, CaptureTimeFromExifElseRawPartnerElseModificationTime) {
    const std::string plain = jpeg("plain.jpg", {});
    touch(plain, 1714572202);
    const ImageMetadata fromFile = readImageMetadata(plain, {});
    EXPECT_EQ(fromFile.captured.source, CaptureTime::Source::FileModified);
    // Taking the offset off the wall time gives epoch seconds again, so the check holds in any
    // time zone. At +120 minutes the wall value is 1714579402, less 7200 is 1714572202.
    EXPECT_EQ(fromFile.captured.wallSeconds - *fromFile.captured.offsetMinutes * 60, 1714572202);

    const std::string timed = jpeg("timed.jpg", {"2024:05:01 14:03:22", "45", "+02:00"});
    EXPECT_EQ(isoText(readImageMetadata(timed, {}).captured), "2024-05-01T14:03:22.45+02:00");

    const std::string tiff = dir.file("scan.tif");
    fixtures::writeFile(tiff, fixtures::encodeTiff(fixtures::solid(8, 8, 1, 2, 3)));
    ASSERT_TRUE(fixtures::writeEmbeddedFields(
        tiff, {.dateTimeOriginal = "2021:01:02 03:04:05", .inFirstDirectory = true}));
    // Without embedded sub-seconds or offset, the text ends at the seconds and no zone is made up.
    EXPECT_EQ(isoText(readImageMetadata(tiff, {}).captured), "2021-01-02T03:04:05");

    const std::string pairJpeg = jpeg("pair.jpg", {});
    const std::string raw = dir.file("pair.dng");
    fixtures::writeFile(raw, rawFile());
    ASSERT_TRUE(fixtures::writeEmbeddedFields(
        raw, {.dateTimeOriginal = "2022:07:08 09:10:11", .exifRating = 3}));
    // The JPEG holds neither part, so both the time and the rating 3 must come from the raw file.
    const ImageMetadata pair = readImageMetadata(pairJpeg, {raw});
    EXPECT_EQ(isoText(pair.captured), "2022-07-08T09:10:11");
    EXPECT_EQ(pair.appraisal.rating, 3);

    // Not an image Exiv2 knows, a damaged one, a pipe: nothing embedded, never a hang.
    writeText(dir.file("junk.jpg"), "\xff\xd8\xff\xe1\x10\x00Exif\0\0garbage");
    ::mkfifo(dir.file("pipe.jpg").c_str(), 0644);
    for (const char* name : {"junk.jpg", "pipe.jpg"}) {
        const EmbeddedMetadata embedded = readEmbeddedMetadata(dir.file(name));
        EXPECT_FALSE(embedded.rating || embedded.captured) << name;
    }
}

TEST_F(ImageMetadataTest, ListReportsEachImageInTheOrderAsked) {
    // Name order and time order differ on purpose: b is taken at 10:00, a at 12:00.
    jpeg("b.jpg", {.dateTimeOriginal = "2024:05:01 10:00:00", .xmpRating = 4});
    jpeg("a.jpg", {.dateTimeOriginal = "2024:05:01 12:00:00", .subSecTimeOriginal = "5"});
    // The tab in the name must come out as a backslash and a "t", or it would split the row into
    // an extra column.
    jpeg("c\tx.jpg", {});
    touch(dir.file("c\tx.jpg"), 0);  // 1970: first by modification time, yet no capture time
    // The raw partner is no line of its own; its sidecar labels the pair.
    fixtures::writeFile(dir.file("b.dng"), rawFile());
    writeText(dir.file("b.dng.xmp"), fixtures::xmpPacket("xmp:Label='Red'"));

    std::string report, errorText;
    ASSERT_TRUE(imageListReport(dir.path(), ImageOrder::Name, report, errorText)) << errorText;
    EXPECT_EQ(report,
              "name\tcaptured\trating\tlabel\n"
              "a.jpg\t2024-05-01T12:00:00.5\t0\t\n"
              "b.jpg\t2024-05-01T10:00:00\t4\tRed\n"
              "c\\tx.jpg\t\t0\t\n");
    // The same strings are passed again, so the exact comparison also shows that the report is
    // replaced, not appended to.
    ASSERT_TRUE(imageListReport(dir.path(), ImageOrder::CaptureTime, report, errorText));
    EXPECT_EQ(report,
              "name\tcaptured\trating\tlabel\n"
              "c\\tx.jpg\t\t0\t\n"
              "b.jpg\t2024-05-01T10:00:00\t4\tRed\n"
              "a.jpg\t2024-05-01T12:00:00.5\t0\t\n");

    EXPECT_FALSE(imageListReport(dir.file("missing"), ImageOrder::Name, report, errorText));
    EXPECT_EQ(errorText, "Cannot open \"" + dir.file("missing") + "\": No such file or directory");
    // A path that exists but is a regular file must fail too, with its own reason.
    EXPECT_FALSE(imageListReport(dir.file("a.jpg"), ImageOrder::Name, report, errorText));
    EXPECT_NE(errorText.find("Not a directory"), std::string::npos);
}

}  // namespace
