/*
 * Checks how ratings and labels are parsed from XMP text and how they are written to sidecar files
 * next to an image. The parser is fed strings directly, while the write tests work in a temporary
 * folder that holds one read-only JPEG. They write through writeAppraisal, then read the result
 * back with readSidecar, look for text that must survive, and list the folder to find stray files.
 * Tables of cases run one after another in the same folder, so they either clear it first or build
 * on what the last step left. The last test runs two writers and a reader at once.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/image_files.h"
#include "fixtures/metadata_files.h"
#include "metadata/xmp_sidecar.h"

using namespace vistrel;
using fixtures::xmpPacket;

namespace {

// The bytes are taken over unchanged, so comparing two results compares the files exactly.
std::string readText(const std::string& path) {
    const std::vector<uint8_t> bytes = fixtures::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

void writeText(const std::string& path, const std::string& text) {
    fixtures::writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Lists hidden names too, so a forgotten temporary file shows up. The names are sorted because
// readdir promises no order. A folder that cannot be opened gives an empty list.
std::vector<std::string> folderNames(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    while (const dirent* entry = dir ? ::readdir(dir) : nullptr) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    if (dir) ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ParseXmpPacket, ReadsRatingAndLabelAndRefusesWhatIsNotXmp) {
    // Five thousand open tags and no closing one: the expected reason is the nesting limit, so
    // parsing has to stop there and not at the missing end tags.
    std::string deep;
    for (int i = 0; i < 5000; ++i) deep += "<a>";
    // Starts with a NUL and an invalid UTF-8 byte but contains the RDF namespace, and is expected
    // to fail as not well-formed rather than as not XMP. The length is passed explicitly below,
    // less the closing NUL, because a plain conversion to string would end at the first byte.
    constexpr char binary[] = "\0\xff<rdf http://www.w3.org/1999/02/22-rdf-syntax-ns#";
    // The expected values count only when the parse succeeds, and the reason only when it is
    // refused.
    struct Case {
        std::string text;
        bool ok;
        SidecarAppraisal expected;
        std::string reasonPart;
    };
    // Properties may come as attributes or as elements, and a label matches whatever its case:
    // "blue" reads as Blue.
    const Case cases[] = {
        {xmpPacket("xmp:Rating='3' xmp:Label='Red'"), true, {3, ColorLabel::Red}, ""},
        {xmpPacket("", "<xmp:Rating>5</xmp:Rating><xmp:Label>blue</xmp:Label>"),
         true,
         {5, ColorLabel::Blue},
         ""},
        // An XMP Real; rejected (-1) reads as not rated; out of range or another program's label
        // is none.
        {xmpPacket("xmp:Rating='4.0'"), true, {4, std::nullopt}, ""},
        {xmpPacket("xmp:Rating='-1' xmp:Label='Purple'"), true, {0, std::nullopt}, ""},
        {xmpPacket("xmp:Rating='7'"), true, {std::nullopt, std::nullopt}, ""},
        {xmpPacket("xmp:Rating='three'"), true, {std::nullopt, std::nullopt}, ""},
        {xmpPacket(""), true, {}, ""},
        {"", false, {}, "not XMP"},
        {"just text", false, {}, "not XMP"},
        {"<a><b/></a>", false, {}, "not XMP"},
        {xmpPacket("xmp:Rating='3'").substr(0, 200), false, {}, "not well-formed"},
        {"<!DOCTYPE x [<!ENTITY a 'aaaa'>]>" + xmpPacket("xmp:Rating='&a;'"),
         false,
         {},
         "document type"},
        {"<r xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>" + deep,
         false,
         {},
         "nest more than 64"},
        {std::string(binary, sizeof binary - 1), false, {}, "not well-formed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        // Starts from values that no case expects, so a successful parse that failed to reset a
        // missing rating or label would be caught.
        SidecarAppraisal found{1, ColorLabel::Green};
        std::string reason;
        EXPECT_EQ(parseXmpPacket(c.text, found, reason), c.ok) << reason;
        if (c.ok) {
            EXPECT_EQ(found, c.expected);
        } else {
            EXPECT_NE(reason.find(c.reasonPart), std::string::npos) << reason;
        }
    }
}

class SidecarWriteTest : public ::testing::Test {
protected:
    // Must be declared before the image path, whose initializer uses it.
    fixtures::TempDir dir{"vistrel-xmp"};
    std::string image = dir.file("IMG_1.jpg");
    void SetUp() override {
        // Written before the mode drops to read-only, as the write could be refused afterwards.
        fixtures::writeFile(image, fixtures::encodeJpeg(fixtures::solid(4, 4, 9, 9, 9)));
        // The image is never opened for writing.
        ::chmod(image.c_str(), 0444);
    }
    // A failed read is recorded as a test failure but does not stop the caller, which goes on with
    // whatever was found.
    SidecarAppraisal read(const std::string& name) {
        SidecarAppraisal found;
        std::string errorText;
        EXPECT_TRUE(readSidecar(dir.file(name), found, errorText)) << errorText;
        return found;
    }
};

// A new sidecar takes the naming chosen; existing ones of either naming, of the image or of its
// raw partner, are updated instead, all of them, and no other is made.
TEST_F(SidecarWriteTest, UpdatesEveryExistingSidecarOrMakesOneUnderTheNamingChosen) {
    struct Case {
        std::vector<std::string> existing;
        std::vector<std::string> partners;
        SidecarNaming naming;
        std::vector<std::string> written;
    };
    // The written names are compared in order, so where both sidecars exist the base name has to
    // come before the full name.
    const Case cases[] = {
        {{}, {}, SidecarNaming::BaseName, {"IMG_1.xmp"}},
        {{}, {}, SidecarNaming::FullName, {"IMG_1.jpg.xmp"}},
        {{"IMG_1.jpg.xmp"}, {}, SidecarNaming::BaseName, {"IMG_1.jpg.xmp"}},
        {{"IMG_1.xmp", "IMG_1.jpg.xmp"},
         {},
         SidecarNaming::FullName,
         {"IMG_1.xmp", "IMG_1.jpg.xmp"}},
        {{"IMG_1.CR2.xmp"}, {"IMG_1.CR2"}, SidecarNaming::BaseName, {"IMG_1.CR2.xmp"}},
        {{"IMG_1.XMP"}, {}, SidecarNaming::FullName, {"IMG_1.XMP"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written.front());
        // Clears what the last case left, since an old sidecar would be updated in place of making
        // a new one. The names are a finished copy, so unlinking during the loop is fine.
        for (const std::string& name : folderNames(dir.path()))
            if (name != "IMG_1.jpg") ::unlink(dir.file(name).c_str());
        // The seed has a label and a title but no rating, so the rating found later must come from
        // the write and the other two must have been kept.
        for (const std::string& name : c.existing)
            writeText(dir.file(name), xmpPacket("xmp:Label='Green'", "<dc:title>x</dc:title>"));
        std::vector<std::string> partners;
        for (const std::string& name : c.partners) {
            partners.push_back(dir.file(name));
            writeText(partners.back(), "raw");
        }
        std::vector<std::string> written;
        std::string errorText;
        ASSERT_TRUE(
            writeAppraisal(image, partners, c.naming, {4, std::nullopt}, written, errorText))
            << errorText;
        std::vector<std::string> expected;
        for (const std::string& name : c.written) expected.push_back(dir.file(name));
        EXPECT_EQ(written, expected);
        for (const std::string& name : c.written) {
            // One flag serves all names of a case because, wherever sidecars existed, the written
            // ones are exactly those. With a seed the result is rating 4 and Green; a new sidecar
            // has rating 4 and no label.
            const bool existed = !c.existing.empty();
            EXPECT_EQ(read(name), (SidecarAppraisal{4, existed ? std::optional(ColorLabel::Green)
                                                               : std::nullopt}));
            if (existed) {
                EXPECT_NE(readText(dir.file(name)).find("dc:title"), std::string::npos);
            }
        }
        // Nothing but the image, its partners and the sidecars: no temporary file stays.
        std::vector<std::string> names{"IMG_1.jpg"};
        names.insert(names.end(), c.partners.begin(), c.partners.end());
        names.insert(names.end(), c.written.begin(), c.written.end());
        // Brings the names into the order in which folderNames returns them.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(folderNames(dir.path()), names);
    }
}

// Each change writes its own part: a label keeps the rating, None removes the label, 0 stays 0.
TEST_F(SidecarWriteTest, AChangeWritesOnlyItsOwnPart) {
    const std::string imageBytes = readText(image);
    struct Step {
        AppraisalChange change;
        SidecarAppraisal expected;
    };
    // Each step starts from the sidecar the last one left. Rating 3 followed by Yellow gives both,
    // rating 0 then keeps Yellow, and None leaves rating 0 with the label absent, which reads back
    // as no value and not as None.
    const Step steps[] = {
        {{3, std::nullopt}, {3, std::nullopt}},
        {{std::nullopt, ColorLabel::Yellow}, {3, ColorLabel::Yellow}},
        {{0, std::nullopt}, {0, ColorLabel::Yellow}},
        {{std::nullopt, ColorLabel::None}, {0, std::nullopt}},
        {{5, ColorLabel::Blue}, {5, ColorLabel::Blue}},
    };
    for (const Step& step : steps) {
        std::vector<std::string> written;
        std::string errorText;
        ASSERT_TRUE(
            writeAppraisal(image, {}, SidecarNaming::BaseName, step.change, written, errorText))
            << errorText;
        EXPECT_EQ(read("IMG_1.xmp"), step.expected);
    }
    // Changes go to the sidecar alone, so the image has to match byte for byte.
    EXPECT_EQ(readText(image), imageBytes);
}

// Hostile or foreign sidecars are never rewritten, and one bad sidecar stops the write of the
// others: the user hears which file and why.
TEST_F(SidecarWriteTest, NeverRewritesASidecarItCannotKeepWhole) {
    const std::string good = xmpPacket("xmp:Rating='1'");
    struct Case {
        std::string name;
        std::function<void(const std::string&)> make;
        std::string reasonPart;
    };
    // Opening a FIFO for reading normally blocks until a writer appears, so a reader that did not
    // guard against that would hang here instead of failing.
    const Case cases[] = {
        {"not XML", [](const std::string& p) { writeText(p, "IMG_1 was great\n"); }, "not XMP"},
        {"cut", [&](const std::string& p) { writeText(p, good.substr(0, good.size() / 2)); },
         "not well-formed"},
        {"FIFO", [](const std::string& p) { ::mkfifo(p.c_str(), 0644); }, "not a regular file"},
        {"link",
         [&](const std::string& p) {
             // The target is a valid packet, so the refusal can only be due to the link.
             writeText(p + ".target", good);
             ASSERT_EQ(::symlink((p + ".target").c_str(), p.c_str()), 0);
         },
         "symbolic link"},
        {"too large",
         [](const std::string& p) {
             // Extending the empty file makes it one byte larger than the limit without writing
             // that much data.
             const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
             ASSERT_EQ(::ftruncate(fd, maxSidecarBytes + 1), 0);
             ::close(fd);
         },
         "larger than 16 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& name : folderNames(dir.path()))
            if (name != "IMG_1.jpg") ::unlink(dir.file(name).c_str());
        // The good one is written only if the bad one can be.
        writeText(dir.file("IMG_1.xmp"), good);
        // The good sidecar has the base name and this one the full name, so both exist for the
        // image and one write has to cover both.
        const std::string bad = dir.file("IMG_1.jpg.xmp");
        c.make(bad);
        // Looks at the link itself and not its target. An unchanged inode afterwards shows that no
        // new file was renamed over it, and an unchanged size that it was not cut or extended.
        struct stat before {};
        ::lstat(bad.c_str(), &before);
        std::vector<std::string> written;
        std::string errorText;
        EXPECT_FALSE(writeAppraisal(image, {}, SidecarNaming::BaseName, {5, std::nullopt}, written,
                                    errorText));
        EXPECT_TRUE(written.empty());
        // The message has to name the bad file by its full path in quotes, followed by the reason.
        EXPECT_NE(errorText.find("\"" + bad + "\": "), std::string::npos) << errorText;
        EXPECT_NE(errorText.find(c.reasonPart), std::string::npos) << errorText;
        EXPECT_EQ(readText(dir.file("IMG_1.xmp")), good);
        struct stat after {};
        ::lstat(bad.c_str(), &after);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
        // Reading says the same and goes on with what it can.
        SidecarAppraisal found;
        // For a link this test leaves the outcome of reading open; the other four kinds must be
        // refused.
        if (c.name != "link") {
            EXPECT_FALSE(readSidecar(bad, found, errorText));
        }
    }
}

// Two writers of one sidecar at once: every version on disk is a whole packet, and the last
// rename leaves a value one of them wrote.
TEST_F(SidecarWriteTest, WritersAtOnceNeverLeaveAHalfWrittenSidecar) {
    // The sidecar exists before the threads start, so the reader has no excuse for a failed read.
    writeText(dir.file("IMG_1.xmp"), xmpPacket("xmp:Rating='1'", "<dc:title>keep</dc:title>"));
    auto writer = [&](int32_t rating) {
        for (int i = 0; i < 20; ++i) {
            std::vector<std::string> written;
            std::string errorText;
            // A write that finds the file changing under it three times may give up; it never
            // leaves a broken file.
            writeAppraisal(image, {}, SidecarNaming::BaseName, {rating, std::nullopt}, written,
                           errorText);
        }
    };
    // Needs no lock: only the reader thread sets it, and it is looked at after that thread is
    // joined.
    bool sawBroken = false;
    std::thread a(writer, 2);
    std::thread b(writer, 4);
    std::thread reader([&] {
        for (int i = 0; i < 200; ++i) {
            SidecarAppraisal found;
            std::string errorText;
            if (!readSidecar(dir.file("IMG_1.xmp"), found, errorText)) sawBroken = true;
        }
    });
    a.join();
    b.join();
    reader.join();
    EXPECT_FALSE(sawBroken);
    const SidecarAppraisal last = read("IMG_1.xmp");
    // The seed's rating of 1 is not accepted, so at least one of the forty writes must have
    // succeeded.
    EXPECT_TRUE(last.rating == 2 || last.rating == 4);
    EXPECT_NE(readText(dir.file("IMG_1.xmp")).find("keep"), std::string::npos);
    // Writes that gave up must also have removed their temporary files.
    EXPECT_EQ(folderNames(dir.path()), (std::vector<std::string>{"IMG_1.jpg", "IMG_1.xmp"}));
}

}  // namespace
