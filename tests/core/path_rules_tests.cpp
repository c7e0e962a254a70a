/*
 * Checks the text rules for file paths against tables of literal inputs and expected results, and
 * the processor count against a fixed range. Each path test walks its table with EXPECT checks, so
 * a failing row is reported and the remaining rows still run. The tests share no state and touch
 * no files, so their order is free.
 */
#include <gtest/gtest.h>

#include "platform/path_rules.h"
#include "platform/processor_count.h"

using namespace vistrel;

TEST(PathRules, ExtensionStartsAtTheLastDotUnlessASpaceFollows) {
    struct Case {
        const char* name;
        const char* extension;
        const char* base;
    };
    const Case cases[] = {
        {"IMG_1.jpg", ".jpg", "IMG_1"},
        {"archive.tar.gz", ".gz", "archive.tar"},
        {"notes.", ".", "notes"},
        {"README", "", "README"},
        {".xmp", ".xmp", ""},
        {"photo.jpg copy", "", "photo.jpg copy"},
        {"photo copy.jpg", ".jpg", "photo copy"},
        {"a.b c.d", ".d", "a.b c"},
        {"IMG_1.jpg.xmp", ".xmp", "IMG_1.jpg"},
        {"", "", ""},
        // In a full path a dot of a folder is no extension of the file.
        {"/photos.2024/IMG_1", "", "/photos.2024/IMG_1"},
        {"/photos/IMG_1.TIF", ".TIF", "/photos/IMG_1"},
        {"caf\xc3\xa9.Png", ".Png", "caf\xc3\xa9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(findExtension(c.name), c.extension) << '"' << c.name << '"';
        // In each row the base followed by the extension gives back the whole name, so "notes."
        // splits into "notes" and ".".
        EXPECT_EQ(baseName(c.name), c.base) << '"' << c.name << '"';
    }
}

TEST(PathRules, CaseIsIgnoredForAsciiLettersOnly) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // The bytes of "[" and "{" (0x5B, 0x7B) differ by 0x20, just as "Z" and "z" do, so folding
    // that bit without a letter check would wrongly match them.
    const Case cases[] = {
        {".JPG", ".jpg", true},
        {".Jpeg", ".jPEG", true},
        {".tif", ".tiff", false},
        {"", "", true},
        {"a", "", false},
        {"[", "{", false},
        {"@", "`", false},
        {"Z", "z", true},
        {"\xc3\x89", "\xc3\xa9", false},
        {"\xc3\xa9", "\xc3\xa9", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(equalsIgnoreAsciiCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
        // Swapped arguments catch a comparison that stops at the end of one string: ".tif" is a
        // prefix of ".tiff".
        EXPECT_EQ(equalsIgnoreAsciiCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
}

TEST(PathRules, JoinUsesExactlyOneSeparator) {
    struct Case {
        const char* folder;
        const char* name;
        const char* path;
    };
    // Slashes on both sides of the seam collapse into one; an empty folder adds none, while an
    // empty name still leaves the trailing one.
    const Case cases[] = {
        {"/photos", "IMG_1.jpg", "/photos/IMG_1.jpg"},
        {"/photos/", "IMG_1.jpg", "/photos/IMG_1.jpg"},
        {"/photos//", "/IMG_1.jpg", "/photos/IMG_1.jpg"},
        {"/", "IMG_1.jpg", "/IMG_1.jpg"},
        {"relative", "a", "relative/a"},
        {"", "a", "a"},
        {"/photos", "", "/photos/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(joinPath(c.folder, c.name), c.path) << c.folder << " + " << c.name;
    }
}

TEST(PathRules, FileNameIsTheLastComponent) {
    struct Case {
        const char* path;
        const char* name;
    };
    // A trailing slash is skipped, so "/photos/" gives "photos", but the root alone stays "/".
    const Case cases[] = {
        {"/photos/IMG_1.jpg", "IMG_1.jpg"},
        {"IMG_1.jpg", "IMG_1.jpg"},
        {"/photos/", "photos"},
        {"/a/b/c", "c"},
        {"/", "/"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(fileNameOf(c.path), c.name) << c.path;
}

TEST(ProcessorCount, IsBetweenOneAndSixtyFour) {
    // The exact count depends on the machine, so only the inclusive limits are checked.
    const int32_t count = processorCount();
    EXPECT_GE(count, 1);
    EXPECT_LE(count, 64);
}
