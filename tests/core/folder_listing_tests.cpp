/*
 * Checks listFolder on real folders: the order of the names, which entries appear and whether each
 * counts as a folder, and the empty result where nothing can be listed. The order cases are tables
 * of names already in their expected order, so a new rule needs only a new row.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "fixtures/image_files.h"
#include "platform/folder_listing.h"

using namespace vistrel;

namespace {

std::vector<std::string> namesOf(const std::vector<FolderEntry>& entries) {
    std::vector<std::string> names;
    for (const FolderEntry& entry : entries) names.push_back(entry.name);
    return names;
}

struct OrderCase {
    const char* label;
    std::vector<std::string> expected;  // created in reverse, listed in this order
};

void PrintTo(const OrderCase& c, std::ostream* os) {
    *os << c.label;
}

class ListingOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(ListingOrder, FoldsToUpperCaseByCodePointAndBreaksTiesByBytes) {
    const OrderCase& c = GetParam();
    fixtures::TempDir folder;
    // Going from last to first keeps a listing that merely follows creation order from passing by
    // luck.
    for (auto name = c.expected.rbegin(); name != c.expected.rend(); ++name) {
        fixtures::writeFile(folder.file(*name), {});
    }
    EXPECT_EQ(namesOf(listFolder(folder.path())), c.expected);
}

// In the second case the three names all fold to IMG.JPG, so bytes decide: "J" (0x4A) comes before
// "j" (0x6A), and "I" (0x49) before "i" (0x69).
INSTANTIATE_TEST_SUITE_P(
    Names, ListingOrder,
    testing::Values(
        OrderCase{"ascii_case_ignored", {"a1", "A2", "b1", "B2"}},
        OrderCase{"equal_when_folded_then_bytes", {"IMG.JPG", "IMG.jpg", "img.jpg"}},
        // Upper-case folding puts "_" (0x5F) after the letters; lower-case folding would not.
        OrderCase{"folds_to_upper_not_lower", {"Abc", "zed", "_x"}},
        OrderCase{"latin_letters_fold", {"Ecole", "\u00e9mile", "\u00c9zra"}},
        OrderCase{"cyrillic_letters_fold", {"\u0436\u0430\u0431\u0430", "\u0416\u0443\u043a"}},
        OrderCase{"shorter_prefix_first", {"a", "a.jpg", "a.jpg.xmp"}},
        // A stray byte stands for the code point of its value, folded as well: 0xE9 is e-acute,
        // which folds below the E-circumflex (U+00CA) that valid UTF-8 spells C3 8A.
        OrderCase{"stray_byte_is_its_code_point", {"x\xE9", "x\xC3\x8A"}}),
    [](const testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.label); });

TEST(FolderListing, ListsEveryEntryButDotAndDotDotTypedAsWhatLinksPointTo) {
    fixtures::TempDir folder;
    fixtures::writeFile(folder.file("file.jpg"), {1, 2, 3});
    fixtures::writeFile(folder.file(".hidden"), {});
    ASSERT_EQ(mkdir(folder.file("sub").c_str(), 0777), 0);
    ASSERT_EQ(symlink("sub", folder.file("to-sub.jpg").c_str()), 0);
    ASSERT_EQ(symlink("file.jpg", folder.file("to-file").c_str()), 0);
    // The target does not exist, so there is no type to take from it. The link must still be
    // listed, as something other than a folder.
    ASSERT_EQ(symlink("missing", folder.file("dangling.jpg").c_str()), 0);

    const std::vector<FolderEntry> entries = listFolder(folder.path());

    // Compared in order too: "." (0x2E) sorts before the letters, and TO-FILE before TO-SUB.JPG.
    const std::vector<std::pair<std::string, bool>> expected = {
        {".hidden", false}, {"dangling.jpg", false}, {"file.jpg", false},
        {"sub", true},      {"to-file", false},      {"to-sub.jpg", true}};
    std::vector<std::pair<std::string, bool>> listed;
    for (const FolderEntry& entry : entries) listed.emplace_back(entry.name, entry.isDirectory);
    EXPECT_EQ(listed, expected);
}

TEST(FolderListing, AFolderThatCannotBeListedYieldsNothing) {
    fixtures::TempDir folder;
    fixtures::writeFile(folder.file("plain.jpg"), {});
    EXPECT_TRUE(listFolder(folder.file("missing")).empty());
    EXPECT_TRUE(listFolder(folder.file("plain.jpg")).empty());
    EXPECT_TRUE(listFolder("").empty());

    if (geteuid() != 0) {  // permissions do not bind the superuser
        const std::string locked = folder.file("locked");
        ASSERT_EQ(mkdir(locked.c_str(), 0777), 0);
        // Without a file inside, an empty result would also fit a folder that was listed
        // successfully.
        fixtures::writeFile(locked + "/inside.jpg", {});
        ASSERT_EQ(chmod(locked.c_str(), 0), 0);
        EXPECT_TRUE(listFolder(locked).empty());
        // Gives the permissions back so that the folder can be emptied and removed. The check
        // above is an EXPECT, which lets this line run even when it fails.
        chmod(locked.c_str(), 0777);
    }
}

}  // namespace
