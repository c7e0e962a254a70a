/*
 * Checks that folder paths are created step by step and that existence checks see any kind of
 * entry, using real files inside a TempDir. Results are confirmed with stat or by reading the
 * files back, not by the return value alone.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fixtures/image_files.h"
#include "platform/directory.h"

using namespace vistrel;

namespace {

// stat follows links, so a link to a folder counts as a folder too.
bool isFolder(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

TEST(CreateDirectoryPath, CreatesEveryMissingFolderAndAcceptsExistingOnes) {
    fixtures::TempDir dir;
    // The order matters: the second entry repeats the first to meet folders that already exist.
    // Doubled and trailing slashes and dot parts must also work.
    const std::string cases[] = {
        dir.file("out/bad/2024"),
        dir.file("out/bad/2024"),  // all there already
        dir.file("deep//a///b/"),
        dir.file("out/../other/./x"),
    };
    for (const std::string& path : cases) {
        std::string error;
        EXPECT_TRUE(createDirectoryPath(path, error)) << path << ": " << error;
        EXPECT_TRUE(isFolder(path)) << path;
    }
    EXPECT_TRUE(isFolder(dir.file("deep/a/b")));
    EXPECT_TRUE(isFolder(dir.file("other/x")));
}

TEST(CreateDirectoryPath, AFileAlongThePathStopsTheWalk) {
    fixtures::TempDir dir;
    fixtures::writeFile(dir.file("photo.jpg"), {1, 2, 3});
    std::string error;
    EXPECT_FALSE(createDirectoryPath(dir.file("photo.jpg/rejected/more"), error));
    EXPECT_EQ(error, "Not a directory");
    // The file in the way must keep its content.
    EXPECT_EQ(fixtures::readFile(dir.file("photo.jpg")), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(CreateDirectoryPath, AnExistingFileAsTheLastFolderCountsAsPresent) {
    // Creation only makes sure that something of that name exists; moving into it fails later
    // with the system's own text.
    fixtures::TempDir dir;
    fixtures::writeFile(dir.file("0002"), {9});
    std::string error;
    EXPECT_TRUE(createDirectoryPath(dir.file("0002"), error)) << error;
    EXPECT_EQ(fixtures::readFile(dir.file("0002")), (std::vector<uint8_t>{9}));
}

TEST(PathExists, SeesFilesFoldersAndDanglingLinks) {
    fixtures::TempDir dir;
    fixtures::writeFile(dir.file("file"), {});
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
    // The link's target does not exist, so a check that followed links would miss it.
    ASSERT_EQ(symlink("nowhere", dir.file("dangling").c_str()), 0);

    EXPECT_TRUE(pathExists(dir.file("file")));
    EXPECT_TRUE(pathExists(dir.file("folder")));
    EXPECT_TRUE(pathExists(dir.file("dangling")));
    EXPECT_FALSE(pathExists(dir.file("missing")));
    // A file cannot have anything below it; that error also counts as absent.
    EXPECT_FALSE(pathExists(dir.file("file/below")));
}

}  // namespace
