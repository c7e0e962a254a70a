/*
 * Builds a real temporary folder for each row of a table, lists it with scanFolder and compares
 * the images found, with their sidecars, against the row. A row travels from ScanCase into empty
 * files and folders on disk, comes back as ThumbItem values and is reduced to ExpectedItem, so
 * that whole lists can be compared at once. Order counts on both levels: items among themselves
 * and sidecars within an item. Folders that cannot be listed and the name test isImageFile are
 * checked apart from the table.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>
#include <string>
#include <vector>

#include "collection/scan_folder.h"
#include "fixtures/image_files.h"

using namespace vistrel;

namespace {

// What the test keeps of a ThumbItem: bare names, because the temporary folder's path is not known
// when the table is written.
struct ExpectedItem {
    std::string name;
    std::vector<std::string> sidecars;  // names, in listing order
    // Compares the sidecars as a sequence, so the right names in another order still fail.
    bool operator==(const ExpectedItem&) const = default;
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it has to stay in
// the namespace of ExpectedItem. An image with one sidecar prints as IMG_1.jpg [IMG_1.xmp;].
void PrintTo(const ExpectedItem& item, std::ostream* out) {
    *out << item.name << " [";
    for (const std::string& sidecar : item.sidecars) *out << sidecar << ";";
    *out << "]";
}

struct ScanCase {
    // Becomes part of the test's name through the generator at the end of the table, so it must be
    // unique and hold nothing but letters, digits and underscores.
    const char* label;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    std::vector<ExpectedItem> expected;
};

void PrintTo(const ScanCase& c, std::ostream* os) {
    *os << c.label;
}

class FolderScan : public testing::TestWithParam<ScanCase> {};

TEST_P(FolderScan, FindsImagesInListingOrderWithTheirSidecars) {
    const ScanCase& c = GetParam();
    fixtures::TempDir folder;
    for (const std::string& name : c.files) fixtures::writeFile(folder.file(name), {});
    // A name given both as file and as folder makes mkdir fail, and the assertion then ends the
    // test before a half-built folder is scanned.
    for (const std::string& name : c.folders) ASSERT_EQ(mkdir(folder.file(name).c_str(), 0777), 0);

    const std::vector<ThumbItem> items = scanFolder(folder.path());

    std::vector<ExpectedItem> found;
    for (const ThumbItem& item : items) {
        EXPECT_EQ(item.path, folder.file(item.name));
        // The files are empty and so no valid pictures, yet a new item carries no error: the scan
        // must not report on contents.
        EXPECT_EQ(item.tile, nullptr);
        EXPECT_TRUE(item.errorText.empty());
        EXPECT_EQ(item.request.cropStep, 0);
        ExpectedItem entry{item.name, {}};
        for (const std::string& sidecar : item.sidecars) {
            const std::string prefix = folder.path() + "/";
            EXPECT_EQ(sidecar.rfind(prefix, 0), 0u) << sidecar;
            entry.sidecars.push_back(sidecar.substr(prefix.size()));
        }
        found.push_back(entry);
    }
    EXPECT_EQ(found, c.expected);
}

// Two rules tie a sidecar to an image. An entry with the image's base name belongs to it, as
// IMG_1.CR2 does to IMG_1.jpg; so does one whose base name is the whole name of the image or of a
// sidecar file, as with IMG_1.jpg.xmp and IMG_1.CR2.xmp. IMG_1.jpg.tar.gz has the base name
// IMG_1.jpg.tar and fits neither. IMG_2.x.y would hang on IMG_2.x, but that is a folder. Expected
// items stand in listing order, in which letter case does not come first: b.dng, c.jpg, C.Nef,
// D.ARW.
INSTANTIATE_TEST_SUITE_P(
    Folders, FolderScan,
    testing::Values(
        ScanCase{"empty", {}, {}, {}}, ScanCase{"no_image", {"a.txt", "b.xmp", "c"}, {"d"}, {}},
        ScanCase{"extensions_ignore_ascii_case",
                 {"A.JPG", "b.Jpeg", "c.TGA", "d.jpe", "e.WebP", "g.tiff", "h.Tif", "i.psd",
                  "j.BMP", "k.gif", "l.png", "m.jpg.txt", "n.jxl", "o.HEIC"},
                 {"f.jpg"},
                 {{"A.JPG", {}},
                  {"b.Jpeg", {}},
                  {"c.TGA", {}},
                  {"e.WebP", {}},
                  {"g.tiff", {}},
                  {"h.Tif", {}},
                  {"i.psd", {}},
                  {"j.BMP", {}},
                  {"k.gif", {}},
                  {"l.png", {}},
                  {"o.HEIC", {}}}},
        ScanCase{"hidden_entries_are_neither_items_nor_sidecars",
                 {".hidden.jpg", ".jpg", ".xmp", ".x.xmp", "x.jpg"},
                 {".x"},
                 {{"x.jpg", {}}}},
        ScanCase{"sidecars_share_the_exact_base_name",
                 {"IMG_1.jpg", "IMG_1.xmp", "IMG_1.CR2", "img_1.xmp", "IMG_1.JPG.xmp"},
                 {"IMG_1"},
                 {{"IMG_1.jpg", {"IMG_1", "IMG_1.CR2", "IMG_1.xmp"}}}},
        ScanCase{
            "sidecars_named_after_the_whole_image_or_sidecar_file",
            {"IMG_1.jpg", "IMG_1.jpg.xmp", "IMG_1.CR2", "IMG_1.CR2.xmp", "IMG_1.jpg.tar.gz",
             "IMG_2.png", "IMG_2.png.xmp", "IMG_2.xmp", "IMG_3.gif.xmp", "IMG_3.bmp", "IMG_2.x.y"},
            {"IMG_2.png.d", "IMG_2", "IMG_2.x"},
            {{"IMG_1.jpg", {"IMG_1.CR2", "IMG_1.CR2.xmp", "IMG_1.jpg.xmp"}},
             // A folder sidecar has no sidecars of its own.
             {"IMG_2.png", {"IMG_2", "IMG_2.png.d", "IMG_2.png.xmp", "IMG_2.x", "IMG_2.xmp"}},
             {"IMG_3.bmp", {}}}},
        ScanCase{"a_folder_named_like_an_image_is_a_sidecar",
                 {"f.png"},
                 {"f.jpg"},
                 {{"f.png", {"f.jpg"}}}},
        ScanCase{"space_after_the_last_dot_means_no_extension",
                 {"photo.jpg copy", "photo copy.jpg"},
                 {},
                 {{"photo copy.jpg", {}}}},
        ScanCase{"trailing_dot_and_no_extension",
                 {"notes.", "notes.png", "README", "README.gif"},
                 {},
                 {{"notes.png", {"notes."}}, {"README.gif", {"README"}}}},
        ScanCase{"two_images_of_one_base_name_share_sidecars",
                 {"IMG_1.jpg", "IMG_1.png", "IMG_1.xmp"},
                 {},
                 {{"IMG_1.jpg", {"IMG_1.xmp"}}, {"IMG_1.png", {"IMG_1.xmp"}}}},
        // Camera raw files: a sidecar of the image they pair with, else an image of their own.
        ScanCase{
            "raw_file_with_a_partner_image_stays_its_sidecar",
            {"IMG_1.CR2", "IMG_1.jpg", "IMG_1.CR2.xmp", "IMG_1.xmp", "IMG_2.jpg.NEF", "IMG_2.jpg"},
            {},
            {{"IMG_1.jpg", {"IMG_1.CR2", "IMG_1.CR2.xmp", "IMG_1.xmp"}},
             {"IMG_2.jpg", {"IMG_2.jpg.NEF"}}}},
        ScanCase{"raw_file_without_a_partner_is_an_image_with_its_own_sidecars",
                 {"A.CR2", "A.CR2.xmp", "A.xmp", "b.dng", "C.Nef", "c.jpg", "D.ARW", "D.RAF",
                  "a.jpg.xmp", "e.txt.cr3", "f.raw.txt"},
                 {"g.nef"},
                 // c.jpg does not pair with C.Nef (case differs); D.ARW and D.RAF are both
                 // images, neither the other's sidecar; a folder is never an image.
                 {{"A.CR2", {"A.CR2.xmp", "A.xmp"}},
                  {"b.dng", {}},
                  {"c.jpg", {}},
                  {"C.Nef", {}},
                  {"D.ARW", {}},
                  {"D.RAF", {}},
                  {"e.txt.cr3", {}}}},
        ScanCase{"every_raw_extension_ignoring_ascii_case",
                 {"a.dng", "b.CR2", "c.cr3", "d.CRW", "e.nef", "f.NRW", "g.arw",  "h.SRF",
                  "i.sr2", "j.RAF", "k.orf", "l.RW2", "m.rwl", "n.PEF", "o.srw",  "p.3FR",
                  "q.iiq", "r.ERF", "s.kdc", "t.DCR", "u.mrw", "v.X3F", "w.dngx", ".x.dng"},
                 {},
                 {{"a.dng", {}}, {"b.CR2", {}}, {"c.cr3", {}}, {"d.CRW", {}}, {"e.nef", {}},
                  {"f.NRW", {}}, {"g.arw", {}}, {"h.SRF", {}}, {"i.sr2", {}}, {"j.RAF", {}},
                  {"k.orf", {}}, {"l.RW2", {}}, {"m.rwl", {}}, {"n.PEF", {}}, {"o.srw", {}},
                  {"p.3FR", {}}, {"q.iiq", {}}, {"r.ERF", {}}, {"s.kdc", {}}, {"t.DCR", {}},
                  {"u.mrw", {}}, {"v.X3F", {}}}},
        ScanCase{"names_that_are_not_utf8_kept_as_bytes",
                 {"caf\xE9.jpg", "caf\xE9.xmp", "caf\xC3\xA9.jpg"},
                 {},
                 {{"caf\xC3\xA9.jpg", {}}, {"caf\xE9.jpg", {"caf\xE9.xmp"}}}}),
    [](const testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.label); });

// A missing path and a path to a regular file must both give an empty list without throwing. The
// suite name does not clash with the table's, which GoogleTest registers under the prefix Folders.
TEST(FolderScan, AFolderThatCannotBeListedHasNoItems) {
    fixtures::TempDir folder;
    fixtures::writeFile(folder.file("a.jpg"), {});
    EXPECT_TRUE(scanFolder(folder.file("missing")).empty());
    EXPECT_TRUE(scanFolder(folder.file("a.jpg")).empty());
}

struct ImageTestCase {
    const char* name;
    bool isDirectory;
    bool image;
};

// The name .png counts as an image here although scanFolder lists no hidden file, so leaving out
// names with a leading dot is the scan's own task. A blank inside or after the extension makes it
// a different one, which is why "a. jpg" and "a.jpg " are refused.
TEST(IsImageFile, DecidesByExtensionAloneAndNeverForDirectories) {
    const ImageTestCase cases[] = {
        {"a.jpg", false, true},      {"a.JPEG", false, true},      {"a.TiFf", false, true},
        {"a.jpg", true, false},      {"a.jpg.", false, false},     {"a.jpg ", false, false},
        {"a. jpg", false, false},    {"a.jpg copy", false, false}, {"jpg", false, false},
        {".png", false, true},       {"", false, false},           {"a.jpgx", false, false},
        {"IMG_1.HEIC", false, true}, {"a.heif", false, true},      {"a.AVIF", false, true},
        {"a.WebP", false, true},     {"a.heic", true, false},      {"a.heics", false, false},
    };
    for (const ImageTestCase& c : cases) {
        EXPECT_EQ(isImageFile(c.name, c.isDirectory), c.image)
            << "\"" << c.name << "\" directory=" << c.isDirectory;
    }
}

}  // namespace
