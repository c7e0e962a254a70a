#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "fixtures/image_files.h"
#include "fixtures/modern_formats.h"
#include "fixtures/raw_files.h"
#include "pipeline/decode_image.h"
#include "pipeline/decode_region.h"
#include "pipeline/format_table.h"
#include "platform/memory_budget.h"

using namespace vistrel;
using namespace fixtures;

namespace {

// A small sound file of every row, by the row's name: a row without one fails the walk.
std::map<std::string_view, std::function<std::vector<uint8_t>()>> fixtureOfEveryFormat() {
    const Rgba picture = photoLike(48, 32, 7);
    return {
        {"JPEG", [=] { return encodeJpeg(picture); }},
        {"PNG", [=] { return encodePng(picture); }},
        {"TIFF", [=] { return encodeTiff(picture); }},
        {"PSD", [=] { return encodePsd(picture); }},
        {"BMP", [=] { return encodeBmp(picture); }},
        {"GIF", [=] { return encodeGif(picture); }},
        {"TGA", [=] { return encodeTga(picture); }},
        {"HEIF", [=] { return encodeHeif(picture); }},
        {"WebP", [=] { return encodeWebp(picture); }},
        {"camera raw",
         [=] {
             DngParts dng;
             dng.sensor = picture;
             return encodeDng(dng);
         }},
    };
}

uint64_t peakRssBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return uint64_t(usage.ru_maxrss) * 1024;
}

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string sourceFile(const char* environment, const char* relative) {
    if (const char* given = std::getenv(environment)) return given;
    return std::string(VISTREL_SOURCE_DIR) + "/" + relative;
}

}  // namespace

TEST(FormatTable, EveryExtensionNamesExactlyOneRowInAnyLetterCase) {
    std::set<std::string_view> seen;
    for (const ImageFormat& format : imageFormats()) {
        SCOPED_TRACE(std::string(format.name));
        EXPECT_FALSE(format.extensions.empty());
        EXPECT_NE(format.decode, nullptr);
        for (std::string_view extension : format.extensions) {
            EXPECT_TRUE(seen.insert(extension).second) << extension << " is in two rows";
            std::string upper = "IMG_1" + std::string(extension);
            for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
            EXPECT_EQ(formatOfName(upper), &format) << upper;
            EXPECT_EQ(formatOfName("IMG_1" + std::string(extension)), &format) << extension;
        }
    }
    EXPECT_EQ(formatOfName("IMG_1.xmp"), nullptr);
    EXPECT_EQ(formatOfName("jpg"), nullptr);
}

// Every row decodes a file of its own and knows it by its content; under every row's name an
// empty file, a file cut in half and random bytes fail with a text, within the decode budget.
TEST(FormatTable, EveryRowDecodesItsFormatAndRefusesWhatIsNot) {
    TempDir dir;
    const auto fixtures = fixtureOfEveryFormat();
    std::mt19937 random(31);
    std::vector<uint8_t> noise(4096);
    for (uint8_t& byte : noise) byte = uint8_t(random());
    const uint64_t peakBefore = peakRssBytes();
    for (const ImageFormat& format : imageFormats()) {
        SCOPED_TRACE(std::string(format.name));
        const auto fixture = fixtures.find(format.name);
        if (fixture == fixtures.end()) {
            ADD_FAILURE() << "no fixture for this row";
            continue;
        }
        const std::vector<uint8_t> sound = fixture->second();
        const std::string stem = dir.file(std::string(format.name) + "-");
        const std::string extension(format.extensions.front());

        FileHead head{sound.data(), sound.size(), sound.size()};
        EXPECT_TRUE(format.recognise(head)) << "its own content is not recognised";

        writeFile(stem + "sound" + extension, sound);
        std::string error;
        const std::optional<DecodedImage> image = decodeImage(stem + "sound" + extension, error);
        EXPECT_TRUE(image && image->width > 0 && image->height > 0) << error;
        error.clear();
        EXPECT_TRUE(decodeForTile(stem + "sound" + extension, wholePictureRequest(false), error))
            << error;

        const std::vector<uint8_t> cut(sound.begin(), sound.begin() + sound.size() / 2);
        for (const auto& [kind, bytes] : {std::pair{"empty", std::vector<uint8_t>{}},
                                          std::pair{"cut", cut}, std::pair{"random", noise}}) {
            SCOPED_TRACE(kind);
            const std::string path = stem + kind + extension;
            writeFile(path, bytes);
            // A file libjpeg decodes on after a warning shows the rows before the damage,
            // flagged; anything else must fail with its reason.
            std::string wholeError, tileError, regionError;
            const std::optional<DecodedImage> whole = decodeImage(path, wholeError);
            EXPECT_TRUE(whole ? whole->damaged : !wholeError.empty()) << wholeError;
            const std::optional<TileImage> tile =
                decodeForTile(path, wholePictureRequest(true), tileError);
            EXPECT_TRUE(tile ? tile->damaged : !tileError.empty()) << tileError;
            const std::optional<TileImage> region =
                decodeRegion(path, PixelRect{0, 0, 16, 16}, true, regionError);
            EXPECT_TRUE(region ? region->damaged : !regionError.empty()) << regionError;
        }
    }
    EXPECT_LE(peakRssBytes() - peakBefore, pixelBudget());
}

// Content decides: a file under another row's name whose content holds a row's signature goes to
// that row's decoder in every mode, and the tile says what it holds (a raw decoder says which of
// its pictures it shows). A TIFF under a raw name goes to LibRaw first, and to the TIFF decoder
// only when LibRaw refuses it; a raw file under a raw name stays raw.
TEST(FormatTable, ContentOfAnotherListedFormatGoesToThatFormatsDecoder) {
    TempDir dir;
    const auto fixtures = fixtureOfEveryFormat();
    int checked = 0;
    for (const ImageFormat& content : imageFormats()) {
        if (!content.signature) continue;
        const std::vector<uint8_t> bytes = fixtures.at(content.name)();
        const FileHead head{bytes.data(), bytes.size(), bytes.size()};
        for (const ImageFormat& named : imageFormats()) {
            // Content the name's own format claims stays with it: the cases below.
            if (&named == &content || named.recognise(head)) continue;
            const std::string name =
                std::string(content.name) + "-as" + std::string(named.extensions.front());
            SCOPED_TRACE(name);
            writeFile(dir.file(name), bytes);
            for (const ViewMode mode : {ViewMode::CenterCrop, ViewMode::CenterCorners,
                                        ViewMode::FullThumbnail, ViewMode::FitWindow}) {
                std::string error;
                const std::optional<TileImage> tile =
                    decodeForTile(dir.file(name), TileRequest{40, 30, mode, 0, 0}, error);
                EXPECT_TRUE(tile) << error;
                if (!tile) continue;
                EXPECT_FALSE(tile->damaged);
                EXPECT_EQ(std::string(tile->source),
                          content.raw ? std::string(tile->source) : content.contentLabel);
                EXPECT_NE(std::string(tile->source), "");
            }
            std::string error;
            EXPECT_TRUE(decodeImage(dir.file(name), error)) << error;
            ++checked;
        }
    }
    EXPECT_GE(checked, 60);

    const Rgba picture = photoLike(48, 32, 9);
    DngParts dng;
    dng.sensor = picture;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* source;  // null: the raw decoder's own
    };
    const Case cases[] = {
        {"tiff.cr2", encodeTiff(picture), "TIFF content"},
        {"tiff.nef", encodeTiff(picture), "TIFF content"},
        {"dng.cr2", encodeDng(dng), nullptr},
        {"dng.dng", encodeDng(dng), nullptr},
        {"tiff.tif", encodeTiff(picture), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir.file(c.name), c.bytes);
        std::string error;
        const std::optional<TileImage> tile =
            decodeForTile(dir.file(c.name), wholePictureRequest(false), error);
        ASSERT_TRUE(tile) << error;
        if (c.source) {
            EXPECT_STREQ(tile->source, c.source);
        } else {
            EXPECT_TRUE(std::string(tile->source).find("raw") != std::string::npos ||
                        std::string(tile->source) == "embedded preview")
                << tile->source;
        }
    }
}

// An empty file says so, whatever its name, in every mode, through the full decode and a region.
TEST(FormatTable, AnEmptyFileSaysItIsEmptyUnderEveryName) {
    TempDir dir;
    std::vector<std::string> names{"empty.xyz", "empty"};
    for (const ImageFormat& format : imageFormats()) {
        for (std::string_view extension : format.extensions) {
            names.push_back("empty" + std::string(extension));
        }
    }
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        writeFile(path, {});
        std::string error;
        EXPECT_FALSE(decodeImage(path, error));
        EXPECT_EQ(error, emptyFileText);
        for (const ViewMode mode : {ViewMode::CenterCrop, ViewMode::CenterCorners,
                                    ViewMode::FullThumbnail, ViewMode::FitWindow}) {
            error.clear();
            EXPECT_FALSE(decodeForTile(path, TileRequest{40, 30, mode, 0, 0}, error));
            EXPECT_EQ(error, emptyFileText);
        }
        error.clear();
        EXPECT_FALSE(decodeRegion(path, PixelRect{0, 0, 8, 8}, true, error));
        EXPECT_EQ(error, emptyFileText);
    }
}

// What the desktop entry offers to open and what the README promises are what the table reads.
TEST(FormatTable, DesktopEntryAndReadmeListTheTablesFormats) {
    const std::string entry =
        readText(sourceFile("VISTREL_DESKTOP_ENTRY", "resources/app.vistrel.vistrel.desktop"));
    const size_t line = entry.find("\nMimeType=");
    ASSERT_NE(line, std::string::npos);
    const size_t start = line + 10;
    std::set<std::string> offered;
    std::stringstream list(entry.substr(start, entry.find('\n', start) - start));
    for (std::string type; std::getline(list, type, ';');) {
        if (!type.empty()) offered.insert(type);
    }
    std::set<std::string> read;
    for (const ImageFormat& format : imageFormats()) {
        for (std::string_view type : format.mimeTypes) read.emplace(type);
    }
    EXPECT_EQ(offered, read);

    const std::string readme = readText(sourceFile("VISTREL_README", "README.md"));
    ASSERT_FALSE(readme.empty());
    for (const ImageFormat& format : imageFormats()) {
        for (std::string_view extension : format.extensions) {
            // In a list of code spans ("`.jpg`, `.png`") or in one span (".dng .cr2 ...").
            bool listed = false;
            for (const char after : {'`', ' ', '\n'}) {
                listed = listed || readme.find(std::string(extension) + after) != std::string::npos;
            }
            EXPECT_TRUE(listed) << extension << " is not in the README";
        }
    }
}
