// Interoperability with an independent reader and writer of XMP and EXIF: exiftool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/image_files.h"
#include "fixtures/metadata_files.h"
#include "fixtures/modern_formats.h"
#include "fixtures/raw_files.h"
#include "metadata/image_metadata.h"
#include "metadata/xmp_sidecar.h"

using namespace vistrel;

namespace {

// What the command printed on its standard output; its errors go to the test's log.
std::string run(const std::string& command) {
    // Collects the output in chunks of up to 4096 bytes until the pipe ends. The exit status that
    // pclose returns is dropped, so callers can judge a command only by the text it printed.
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    // A pipe that cannot be opened gives the same empty string as a command that printed nothing.
    if (!pipe) return output;
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    ::pclose(pipe);
    return output;
}

bool haveExiftool() {
    // When the shell cannot find the program, its complaint goes to standard error, which is
    // dropped here, so the output is empty and the answer is false.
    return !run("exiftool -ver 2>/dev/null").empty();
}

// Paths here are made by the tests: no quote inside.
std::string exiftool(const std::string& arguments) {
    // The doubled -q silences informational messages and warnings. What errors remain are folded
    // into the returned text, so a failed command shows up in the comparisons as a wrong value.
    return run("exiftool -q -q " + arguments + " 2>&1");
}

// exiftool's dump of every XMP property of a sidecar, one sorted line per property, without the
// ones left out (the toolkit's name is the writer's own).
std::vector<std::string> xmpDump(const std::string& path, const std::vector<std::string>& without) {
    // The options ask for JSON with duplicates kept, the group name before each property and
    // structures left nested, so a key looks like "XMP-xmp:Rating".
    std::istringstream lines(exiftool("-j -a -G1 -struct -XMP:all '" + path + "'"));
    std::vector<std::string> dump;
    for (std::string line; std::getline(lines, line);) {
        // JSON puts a comma after each property but the last. Without this a property that moved
        // to or from the last place would look changed.
        if (!line.empty() && line.back() == ',') line.pop_back();
        // The name is sought with its quotes, so leaving out "XMP-xmp:Rating" does not drop a
        // longer key that begins the same way.
        const bool leftOut = std::any_of(without.begin(), without.end(), [&](const auto& name) {
            return line.find("\"" + name + "\"") != std::string::npos;
        });
        if (!leftOut) dump.push_back(line);
    }
    // A rewrite may put the properties in another order; sorting makes the comparison one of
    // content only.
    std::sort(dump.begin(), dump.end());
    return dump;
}

class XmpInteropTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip raised in SetUp keeps the test body from running, so the tests below can take
        // exiftool for granted.
        if (!haveExiftool())
            GTEST_SKIP() << "exiftool is not installed (libimage-exiftool-perl): interoperability "
                            "not checked";
    }
    fixtures::TempDir dir{"vistrel-interop"};
    std::string jpeg(const std::string& name) {
        const std::string path = dir.file(name);
        fixtures::writeFile(path, fixtures::encodeJpeg(fixtures::solid(16, 16, 40, 80, 120)));
        return path;
    }
};

TEST_F(XmpInteropTest, WhatVistrelWritesReadsBackTheSame) {
    const std::string image = jpeg("IMG_1.jpg");
    const std::string sidecar = dir.file("IMG_1.xmp");
    // The changes add up on one sidecar: the first creates it and the rest update it. The fifth
    // removes the label and leaves rating 1, and the sixth sets rating 4 with still no label.
    const AppraisalChange changes[] = {
        {5, ColorLabel::Red},  {0, ColorLabel::Yellow},          {3, ColorLabel::Green},
        {1, ColorLabel::Blue}, {std::nullopt, ColorLabel::None}, {4, std::nullopt}};
    for (const AppraisalChange& change : changes) {
        std::vector<std::string> written;
        std::string errorText;
        ASSERT_TRUE(writeAppraisal(image, {}, SidecarNaming::BaseName, change, written, errorText))
            << errorText;
        // The expected values come from Vistrel's own reader, since a change may leave one part
        // unset and then says nothing of what the file should hold.
        SidecarAppraisal expected;
        ASSERT_TRUE(readSidecar(sidecar, expected, errorText));
        // The dereference relies on the first change setting a rating and on no later one removing
        // it.
        const std::string rating = std::to_string(*expected.rating);
        const std::string label(labelName(expected.label.value_or(ColorLabel::None)));
        // With -s3 only the values are printed, and -f prints "-" for a missing tag, so there are
        // two lines in every round. After the fifth change they are "1" and "-".
        EXPECT_EQ(exiftool("-s3 -f -XMP-xmp:Rating -XMP-xmp:Label '" + sidecar + "'"),
                  rating + "\n" + (label.empty() ? "-" : label) + "\n");
    }
}

TEST_F(XmpInteropTest, SidecarsAndEmbeddedRatingsFromExiftoolReadIn) {
    // Sidecars under both names, made from their images.
    const std::string base = jpeg("base.jpg");
    // With -o the tags go into the new .xmp file and the JPEG stays as it was, so the values read
    // back below can only come from the sidecar.
    exiftool("-o '" + dir.file("base.xmp") + "' -XMP-xmp:Rating=3 -XMP-xmp:Label=Yellow '" + base +
             "'");
    const std::string full = jpeg("full.jpg");
    exiftool("-o '" + dir.file("full.jpg.xmp") + "' -XMP-xmp:Rating=5 -XMP-xmp:Label=Blue '" +
             full + "'");
    EXPECT_EQ(readImageMetadata(base, {}).appraisal, (Appraisal{3, ColorLabel::Yellow}));
    EXPECT_EQ(readImageMetadata(full, {}).appraisal, (Appraisal{5, ColorLabel::Blue}));

    // Ratings and capture times inside JPEG, TIFF and DNG files.
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
        // Arguments for exiftool, already quoted for the shell.
        std::string tags;
        int32_t rating;
        std::string captured;
    };
    fixtures::DngParts dng;
    dng.sensor = fixtures::coordinatePattern(16, 16);
    // The first case keeps the leading zero of the fraction: second 22 with subsecond 07 reads as
    // 22.07, not 22.7. The offset is appended only where the file has one, and without a subsecond
    // tag there is no fraction.
    const Case cases[] = {
        {"xmp.jpg", fixtures::encodeJpeg(fixtures::solid(8, 8, 1, 2, 3)),
         "-XMP-xmp:Rating=4 -DateTimeOriginal='2024:05:01 14:03:22' -SubSecTimeOriginal=07 "
         "-OffsetTimeOriginal=-03:00",
         4, "2024-05-01T14:03:22.07-03:00"},
        {"exif.jpg", fixtures::encodeJpeg(fixtures::solid(8, 8, 1, 2, 3)),
         "-IFD0:Rating=2 -DateTimeOriginal='2020:02:29 23:59:59'", 2, "2020-02-29T23:59:59"},
        {"scan.tif", fixtures::encodeTiff(fixtures::solid(8, 8, 1, 2, 3)),
         "-XMP-xmp:Rating=1 -DateTimeOriginal='2019:01:01 00:00:00'", 1, "2019-01-01T00:00:00"},
        {"raw.dng", fixtures::encodeDng(dng),
         "-IFD0:Rating=5 -DateTimeOriginal='2018:06:07 08:09:10' -SubSecTimeOriginal=5", 5,
         "2018-06-07T08:09:10.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        fixtures::writeFile(path, c.bytes);
        // Overwriting in place keeps exiftool from leaving a backup copy beside the file.
        exiftool("-overwrite_original " + c.tags + " '" + path + "'");
        const EmbeddedMetadata embedded = readEmbeddedMetadata(path);
        EXPECT_EQ(embedded.rating, c.rating);
        // A missing time becomes an empty string, so it fails as a mismatch instead of
        // dereferencing an empty optional.
        EXPECT_EQ(embedded.captured ? isoText(*embedded.captured) : "", c.captured);
    }
}

// HEIF goes through Exiv2's ISO media support, switched on by prepareExiv2. Exiv2 0.27.6 reads
// phones' HEIC files, yet finds no EXIF or XMP item in the files libheif writes (such a file is
// then ordered by its modification time); this reads whatever it can and says when it found none.
TEST_F(XmpInteropTest, HeifCaptureTimeAndRatingReadInWhereExiv2FindsThem) {
    const std::string path = dir.file("phone.heic");
    fixtures::writeFile(path, fixtures::encodeHeif(fixtures::solid(16, 16, 1, 2, 3)));
    const std::string out = exiftool(
        "-overwrite_original -XMP-xmp:Rating=3 "
        "-DateTimeOriginal='2023:03:04 05:06:07' '" +
        path + "'");
    // Makes sure exiftool itself stored the rating, so that the skip below can only be about
    // Exiv2's reading.
    ASSERT_EQ(exiftool("-s3 -XMP-xmp:Rating '" + path + "'"), "3\n") << out;
    const EmbeddedMetadata embedded = readEmbeddedMetadata(path);
    // Skips only when both values are missing; a file that yields just one of them goes on and
    // fails.
    if (!embedded.rating && !embedded.captured)
        GTEST_SKIP() << "Exiv2 finds no metadata items in a libheif-written HEIF file";
    EXPECT_EQ(embedded.rating, 3);
    EXPECT_EQ(embedded.captured ? isoText(*embedded.captured) : "", "2023-03-04T05:06:07");
}

// Every other property of a sidecar, of namespaces Exiv2 knows and of one it does not, reads the
// same in exiftool before and after Vistrel's update.
TEST_F(XmpInteropTest, AnUpdateKeepsEveryOtherProperty) {
    const std::string known = jpeg("known.jpg");
    // The Purple label is none of Vistrel's own, yet it stays in the dumps compared below, so an
    // update of the rating alone must keep it.
    exiftool("-o '" + dir.file("known.xmp") +
             "' -XMP-xmp:Rating=2 -XMP-dc:Subject=cat -XMP-dc:Subject=dog "
             "'-XMP-dc:Title=A title' '-XMP-dc:Title-de=Ein Titel' -XMP-crs:Exposure2012=+0.5 "
             "'-XMP-crs:ToneCurvePV2012=0, 0' '-XMP-crs:ToneCurvePV2012=255, 255' "
             "-XMP-iptcCore:CreatorCity=Oslo -XMP-xmpMM:HistoryAction=saved "
             "'-XMP-xmpMM:HistoryWhen=2024:01:01 10:00:00' -XMP-xmp:Label=Purple '" +
             known + "'");
    const std::string foreign = jpeg("foreign.jpg");
    // The two list items write the same kind of structure in two RDF forms, as attributes and as
    // child elements.
    const std::string history =
        "<dt:history><rdf:Seq>"
        "<rdf:li dt:num='0' dt:operation='exposure' dt:params='0a0b'/>"
        "<rdf:li rdf:parseType='Resource'><dt:num>1</dt:num><dt:operation>colorin</dt:operation>"
        "</rdf:li></rdf:Seq></dt:history>";
    // This packet has no rating, so the update has to add one, where the other sidecar has its 2
    // replaced.
    std::string packet =
        fixtures::xmpPacket("xmlns:dt='http://example.org/dt/1.0/' dt:version='5'", history);
    fixtures::writeFile(dir.file("foreign.jpg.xmp"),
                        std::vector<uint8_t>(packet.begin(), packet.end()));

    for (const std::string& image : {known, foreign}) {
        SCOPED_TRACE(image);
        const std::vector<std::string> sidecars = existingXmpSidecars(image, {});
        ASSERT_EQ(sidecars.size(), 1u);
        // The rating is left out because the update is meant to change it; it is checked on its
        // own at the end.
        const std::vector<std::string> without = {"SourceFile", "XMP-x:XMPToolkit",
                                                  "XMP-xmp:Rating"};
        const std::vector<std::string> before = xmpDump(sidecars[0], without);
        // Two empty dumps would compare equal, so this makes sure that there is something to
        // compare.
        ASSERT_GT(before.size(), 4u);
        std::vector<std::string> written;
        std::string errorText;
        ASSERT_TRUE(writeAppraisal(image, {}, SidecarNaming::BaseName, {5, std::nullopt}, written,
                                   errorText))
            << errorText;
        EXPECT_EQ(xmpDump(sidecars[0], without), before);
        EXPECT_EQ(exiftool("-s3 -XMP-xmp:Rating '" + sidecars[0] + "'"), "5\n");
    }
}

}  // namespace
