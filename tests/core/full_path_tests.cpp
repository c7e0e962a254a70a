/*
 * Checks how a path text becomes a full path in three layers: folding dots and separators, joining
 * a relative path to a given base, and joining it to the process's current directory. The first
 * two are tables of input and expected text. The last needs a real folder, so a guard object
 * enters a temporary one and returns to the old one when the test ends.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "fixtures/image_files.h"
#include "platform/full_path.h"

using namespace vistrel;

namespace {

struct Folding {
    const char* path;
    const char* expected;
};

TEST(CanonicalizePath, FoldsDotsAndSeparators) {
    const Folding cases[] = {
        {"/shots/0002", "/shots/0002"},
        {"/a/b/../c", "/a/c"},
        {"/a//b///c/", "/a/b/c"},
        {"/a/./b/.", "/a/b"},
        {"/../x", "/x"},  // nothing above the root
        {"/", "/"},
        {"//", "/"},
        {"/a/b/../..", "/"},
        {"a/../../b", "../b"},  // a relative path keeps what leads out of it
        {"a/..", "."},
        {"shots//0001", "shots/0001"},
    };
    for (const Folding& c : cases) EXPECT_EQ(canonicalizePath(c.path), c.expected) << c.path;
}

TEST(FullPathFrom, TakesRelativePathsFromTheBaseAndKeepsAbsoluteOnes) {
    const struct {
        const char* base;
        const char* path;
        const char* expected;
    } cases[] = {
        {"/home/u/shots", "rejected", "/home/u/shots/rejected"},
        {"/home/u/shots", "rejected/", "/home/u/shots/rejected"},
        {"/home/u/shots", "../out/bad", "/home/u/out/bad"},
        {"/home/u/shots", "/mnt/out//bad/", "/mnt/out/bad"},
        {"/home/u/shots/", "./", "/home/u/shots"},
        {"/", "x", "/x"},
        {"/a", "../../..", "/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fullPathFrom(c.base, c.path), c.expected) << c.base << " + " << c.path;
    }
}

class CurrentDirectory {
public:
    // getcwd with a null buffer and size 0 allocates the result itself, so the destructor releases
    // it with free. The initializer runs before chdir, which is why it still records the old
    // folder.
    explicit CurrentDirectory(const std::string& path) : saved_(getcwd(nullptr, 0)) {
        EXPECT_EQ(chdir(path.c_str()), 0);
    }
    ~CurrentDirectory() {
        if (saved_ && chdir(saved_) != 0) ADD_FAILURE() << "cannot return to " << saved_;
        std::free(saved_);
    }

private:
    char* saved_;
};

TEST(FullPath, ResolvesAgainstTheCurrentDirectory) {
    fixtures::TempDir dir;
    char resolved[PATH_MAX];
    // getcwd reports a path with links resolved, so the expected prefix is resolved too, in case
    // the temporary folder lies behind a symbolic link.
    ASSERT_NE(realpath(dir.path().c_str(), resolved), nullptr);
    // Declared after dir and so destroyed before it: the process leaves the folder before dir goes
    // away.
    CurrentDirectory inside(dir.path());

    std::string result, error;
    ASSERT_TRUE(fullPath("rejected", result, error)) << error;
    EXPECT_EQ(result, std::string(resolved) + "/rejected");
    ASSERT_TRUE(fullPath("/out/./bad/", result, error)) << error;
    EXPECT_EQ(result, "/out/bad");
}

TEST(FullPath, RejectsEmptyAndZeroBytePaths) {
    // The length 9 keeps the zero byte and the text behind it; built from the literal alone, the
    // string would end at "rej".
    for (const std::string& path : {std::string(), std::string("rej\0ected", 9)}) {
        std::string result = "unchanged", error;
        EXPECT_FALSE(fullPath(path, result, error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(result, "unchanged");
    }
}

TEST(FullPath, FailsWithTheSystemTextWhenTheCurrentDirectoryIsGone) {
    // On the heap, so that the folder can go while the guard still stands in it.
    auto* dir = new fixtures::TempDir;
    const std::string path = dir->path();
    CurrentDirectory inside(path);
    delete dir;  // removes the folder we stand in

    std::string result, error;
    EXPECT_FALSE(fullPath("rejected", result, error));
    EXPECT_EQ(error, "No such file or directory");
    EXPECT_TRUE(fullPath("/abs", result, error)) << "absolute paths need no current directory";
}

}  // namespace
