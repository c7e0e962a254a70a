/*
 * Runs moveNoReplace and moveByLink on real files: the tests build entries in temporary folders,
 * make one move, then compare the text or bytes found afterwards with what stood there before. The
 * plain tests stay inside one temporary folder; those on CrossFileSystemMove need a second file
 * system under /dev/shm and skip where there is none. Helper objects that lock a file or lower the
 * process's file size limit undo it in their destructors, so a test that ends early does not
 * disturb the next. Callbacks handed to the move let a test act at a known point in the middle of
 * it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/file_system.h"
#include "fixtures/image_files.h"
#include "platform/file_move.h"

using namespace vistrel;

namespace {

using fixtures::sameFileSystem;
using fixtures::setImmutable;
using fixtures::TempDir;

std::vector<uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// The standard fixes the sequence of mt19937, so one seed gives the same bytes on each run. Each
// byte keeps the low 8 bits of one 32-bit draw.
std::vector<uint8_t> randomBytes(size_t size, uint32_t seed) {
    std::mt19937 generator(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(generator());
    return bytes;
}

// Everything at path, recursively: kind, content, link target. Two equal descriptions mean nothing
// was touched.
std::string describe(const std::string& path) {
    struct stat info;
    // lstat does not follow links, so a dangling link still counts as an entry. Any failure of
    // lstat gives this text, not just a missing name.
    if (lstat(path.c_str(), &info) != 0) return "(none)";
    if (S_ISLNK(info.st_mode)) return "link->" + std::filesystem::read_symlink(path).string();
    if (S_ISREG(info.st_mode)) {
        std::vector<uint8_t> bytes = fixtures::readFile(path);
        return "file[" + std::string(bytes.begin(), bytes.end()) + "]";
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    // directory_iterator promises no order; sorting makes the text depend on the content alone.
    std::sort(names.begin(), names.end());
    std::string text = "folder{";
    // A folder whose inner.txt holds "inside" becomes "folder{inner.txt:file[inside];}". Links
    // returned above without being entered, so one that points to a parent cannot make this
    // recurse forever.
    for (const std::string& name : names) text += name + ":" + describe(path + "/" + name) + ";";
    return text + "}";
}

// True for a dangling link as well, since the name itself is taken; std::filesystem::exists would
// follow the link and say no.
bool exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// ASSERT_EQ needs a function that returns void, and it leaves this helper only: the caller goes on
// with the failure recorded.
void makeFolderWithFile(const std::string& path, const std::string& content) {
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    fixtures::writeFile(path + "/inner.txt", bytesOf(content));
}

// A fresh folder on the memory file system, which is usually another file system than the
// temporary folder; empty path where there is none.
class MemoryDir {
public:
    MemoryDir() {
        std::string pattern = "/dev/shm/vistrel-move-XXXXXX";
        // mkdtemp replaces the six X in pattern itself, so the string holds the real name
        // afterwards. On failure path_ stays empty, which is the sign SetUp looks for.
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~MemoryDir() {
        // The overload with an error code reports failure through it, where the plain one would
        // throw out of a destructor.
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Keeps an entry immutable while the object lives. It must be destroyed before the folder that
// holds the entry, because an immutable file cannot be unlinked; a local of the test body is,
// since the fixture's members outlive it.
class ImmutableEntry {
public:
    explicit ImmutableEntry(std::string path) : path_(std::move(path)) {
        applied_ = setImmutable(path_, true);
    }
    ~ImmutableEntry() {
        // Undone only where the constructor set it, so an entry that was refused is left alone.
        if (applied_) setImmutable(path_, false);
    }
    bool applied() const { return applied_; }

private:
    std::string path_;
    bool applied_ = false;
};

// Writes past limit bytes fail with EFBIG instead of raising SIGXFSZ, while the object lives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // Ignored before the limit drops, because the default action of this signal ends the
        // process. The old handler is kept for the destructor.
        savedHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        // A copy of the current limits in which only the soft one changes. The hard limit keeps
        // its value, as a process without privileges could not raise it again.
        rlimit lowered = saved_;
        lowered.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        // The limit goes back before the handler does, so the signal cannot end the process while
        // the low limit still holds.
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, savedHandler_);
    }

private:
    rlimit saved_{};
    void (*savedHandler_)(int) = SIG_DFL;
};

TEST(MoveNoReplace, RenamesFilesAndWholeFoldersWithinOneFileSystem) {
    TempDir dir;
    fixtures::writeFile(dir.file("IMG_1.jpg"), bytesOf("jpeg bytes"));
    makeFolderWithFile(dir.file("IMG_1"), "inside");
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);

    std::string error;
    ASSERT_TRUE(moveNoReplace(dir.file("IMG_1.jpg"), dir.file("out/IMG_1.jpg"), error)) << error;
    ASSERT_TRUE(moveNoReplace(dir.file("IMG_1"), dir.file("out/IMG_1"), error)) << error;

    EXPECT_FALSE(exists(dir.file("IMG_1.jpg")));
    EXPECT_FALSE(exists(dir.file("IMG_1")));
    // IMG_1 comes before IMG_1.jpg in the sorted text because it is a prefix of it. Checking all
    // of out also shows that no extra entry was left there.
    EXPECT_EQ(describe(dir.file("out")),
              "folder{IMG_1:folder{inner.txt:file[inside];};IMG_1.jpg:file[jpeg bytes];}");
}

enum class Kind { File, EmptyFolder, FolderWithFile, Symlink };

// content means something else for each kind: the bytes of the file, the bytes of inner.txt in the
// folder, or the target of the link. An empty folder ignores it.
void make(Kind kind, const std::string& path, const std::string& content) {
    switch (kind) {
        case Kind::File:
            fixtures::writeFile(path, bytesOf(content));
            break;
        case Kind::EmptyFolder:
            ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
            break;
        case Kind::FolderWithFile:
            makeFolderWithFile(path, content);
            break;
        case Kind::Symlink:
            // The target text names nothing in the test folder, so the link dangles. A move that
            // looked for the destination by following links would think the name free.
            ASSERT_EQ(symlink(content.c_str(), path.c_str()), 0);
            break;
    }
}

struct Collision {
    // Becomes part of the test's name, where googletest takes only letters, digits and
    // underscores.
    const char* name;
    Kind source;
    Kind destination;
};

// Test names show the case's label rather than its bytes.
void PrintTo(const Collision& c, std::ostream* os) {
    *os << c.name;
}

// A plain rename would replace a file by a file and an empty folder by a folder; neither may
// happen, whichever route the move takes.
class MoveCollision : public ::testing::TestWithParam<Collision> {};

TEST_P(MoveCollision, FailsWithFileExistsAndTouchesNeither) {
    const Collision& c = GetParam();
    using Route = std::function<bool(const std::string&, const std::string&, std::string&)>;
    // Folders cannot be hard-linked, so the link route answers them with the text of the error it
    // was handed, even though the destination exists. Other sources reach the collision and get
    // the text of EEXIST.
    const bool folderSource = c.source == Kind::EmptyFolder || c.source == Kind::FolderWithFile;
    struct {
        const char* name;
        Route move;
        const char* expectedError;
    } const routes[] = {
        {"rename",
         [](const std::string& from, const std::string& to, std::string& error) {
             // Wrapped in a lambda so that both routes have the same three-argument signature and
             // can share one loop.
             return moveNoReplace(from, to, error);
         },
         "File exists"},
        // Without a rename that refuses to replace, folders cannot move at all.
        {"link",
         [](const std::string& from, const std::string& to, std::string& error) {
             // EINVAL plays the error of an earlier rename; it is what a folder source gets back
             // as "Invalid argument".
             return moveByLink(from, to, EINVAL, error);
         },
         folderSource ? "Invalid argument" : "File exists"},
    };
    for (const auto& [routeName, route, expectedError] : routes) {
        SCOPED_TRACE(routeName);
        // A new folder for each route, so the second starts from the same state whatever the first
        // one did.
        TempDir dir;
        make(c.source, dir.file("from"), "source content");
        make(c.destination, dir.file("to"), "destination content");
        // Taken before the move, so the comparison below covers the kind, the content and the link
        // target of both entries.
        const std::string sourceBefore = describe(dir.file("from"));
        const std::string destinationBefore = describe(dir.file("to"));

        std::string error;
        EXPECT_FALSE(route(dir.file("from"), dir.file("to"), error));
        EXPECT_EQ(error, expectedError);
        EXPECT_EQ(describe(dir.file("from")), sourceBefore);
        EXPECT_EQ(describe(dir.file("to")), destinationBefore);
    }
}

// Each pair runs once per route. A plain rename would answer a file onto a folder with EISDIR and
// a folder onto a file with ENOTDIR; through moveNoReplace these must read "File exists" like the
// pairs it would have replaced.
INSTANTIATE_TEST_SUITE_P(
    SourceAndDestinationKinds, MoveCollision,
    ::testing::Values(Collision{"FileOntoFile", Kind::File, Kind::File},
                      Collision{"FileOntoEmptyFolder", Kind::File, Kind::EmptyFolder},
                      Collision{"FileOntoSymlink", Kind::File, Kind::Symlink},
                      Collision{"SymlinkOntoFile", Kind::Symlink, Kind::File},
                      Collision{"FolderOntoEmptyFolder", Kind::FolderWithFile, Kind::EmptyFolder},
                      Collision{"FolderOntoFolder", Kind::FolderWithFile, Kind::FolderWithFile},
                      Collision{"FolderOntoFile", Kind::FolderWithFile, Kind::File}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MoveNoReplace, ReportsTheSystemTextAndCreatesNothingOnOtherFailures) {
    TempDir dir;
    fixtures::writeFile(dir.file("present.jpg"), bytesOf("kept"));
    std::string error;

    EXPECT_FALSE(moveNoReplace(dir.file("missing.jpg"), dir.file("moved.jpg"), error));
    EXPECT_EQ(error, "No such file or directory");
    EXPECT_FALSE(exists(dir.file("moved.jpg")));

    // Cleared because the next failure has the same text: a call that set no error would otherwise
    // pass on the old one.
    error.clear();
    // Here the source exists and the destination's parent folder does not, which is ENOENT again.
    // The move must not create the missing folders.
    EXPECT_FALSE(moveNoReplace(dir.file("present.jpg"), dir.file("no/such/folder.jpg"), error));
    EXPECT_EQ(error, "No such file or directory");
    EXPECT_EQ(describe(dir.file("present.jpg")), "file[kept]");
}

TEST(MoveByLink, MovesFilesAndRefusesFoldersWithTheRenameError) {
    TempDir dir;
    fixtures::writeFile(dir.file("IMG_2.jpg"), bytesOf("image"));
    makeFolderWithFile(dir.file("IMG_2"), "sidecar folder");
    std::string error;

    ASSERT_TRUE(moveByLink(dir.file("IMG_2.jpg"), dir.file("moved.jpg"), EINVAL, error)) << error;
    EXPECT_FALSE(exists(dir.file("IMG_2.jpg")));
    EXPECT_EQ(describe(dir.file("moved.jpg")), "file[image]");

    // The same EINVAL that the file above never showed comes back as text here, as the folder
    // cannot take the link route.
    EXPECT_FALSE(moveByLink(dir.file("IMG_2"), dir.file("moved"), EINVAL, error));
    EXPECT_EQ(error, "Invalid argument");
    EXPECT_EQ(describe(dir.file("IMG_2")), "folder{inner.txt:file[sidecar folder];}");
    EXPECT_FALSE(exists(dir.file("moved")));
}

// Moves between the temporary folder and the memory file system.
class CrossFileSystemMove : public ::testing::Test {
protected:
    void SetUp() override {
        // The empty path is tested first, so sameFileSystem is asked only about folders that
        // exist. A skip in SetUp also keeps the test body from running.
        if (memory.path().empty() || sameFileSystem(disk.path(), memory.path()))
            GTEST_SKIP() << "no second file system next to " << disk.path();
    }
    TempDir disk;
    MemoryDir memory;
};

TEST_F(CrossFileSystemMove, CopiesContentPermissionsAndTimeThenRemovesTheSource) {
    // Larger than one copy buffer, so the copy runs in several rounds.
    const std::vector<uint8_t> content = randomBytes(3 * 1024 * 1024 + 17, 7);
    const std::string from = disk.file("IMG_3.tif");
    fixtures::writeFile(from, content);
    ASSERT_EQ(chmod(from.c_str(), 0640), 0);
    // Access time first, then modification time; only the second is checked below. Its nanoseconds
    // have no trailing zeros, so a copy that kept microseconds would give 987654000 and fail.
    const struct timespec times[2] = {{1000000000, 123456789}, {1200000000, 987654321}};
    ASSERT_EQ(utimensat(AT_FDCWD, from.c_str(), times, 0), 0);

    std::string error;
    ASSERT_TRUE(moveNoReplace(from, memory.file("IMG_3.tif"), error)) << error;

    EXPECT_FALSE(exists(from));
    EXPECT_EQ(fixtures::readFile(memory.file("IMG_3.tif")), content);
    struct stat moved;
    ASSERT_EQ(stat(memory.file("IMG_3.tif").c_str(), &moved), 0);
    // st_mode also holds the file type: a regular file with these permissions reads 0100640, and
    // the mask leaves 0640.
    EXPECT_EQ(moved.st_mode & 07777, 0640u);
    EXPECT_EQ(moved.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(moved.st_mtim.tv_nsec, 987654321);
}

TEST_F(CrossFileSystemMove, LinkRouteFallsBackToTheSameSafeCopy) {
    fixtures::writeFile(disk.file("IMG_4.jpg"), bytesOf("four"));
    std::string error;
    // A hard link cannot span two file systems, so the file has to arrive as a copy. The EINVAL
    // passed in must not surface for a regular file.
    ASSERT_TRUE(moveByLink(disk.file("IMG_4.jpg"), memory.file("IMG_4.jpg"), EINVAL, error))
        << error;
    EXPECT_FALSE(exists(disk.file("IMG_4.jpg")));
    EXPECT_EQ(describe(memory.file("IMG_4.jpg")), "file[four]");
}

TEST_F(CrossFileSystemMove, ExistingDestinationStaysUntouched) {
    fixtures::writeFile(disk.file("IMG_5.jpg"), bytesOf("new"));
    fixtures::writeFile(memory.file("IMG_5.jpg"), bytesOf("older, kept"));
    std::string error;
    EXPECT_FALSE(moveNoReplace(disk.file("IMG_5.jpg"), memory.file("IMG_5.jpg"), error));
    // The same text as for a collision within one file system, so callers need not tell the two
    // apart.
    EXPECT_EQ(error, "File exists");
    EXPECT_EQ(describe(disk.file("IMG_5.jpg")), "file[new]");
    EXPECT_EQ(describe(memory.file("IMG_5.jpg")), "file[older, kept]");
}

TEST_F(CrossFileSystemMove, FolderFailsAndStaysWhole) {
    makeFolderWithFile(disk.file("IMG_6"), "sidecar");
    std::string error;
    EXPECT_FALSE(moveNoReplace(disk.file("IMG_6"), memory.file("IMG_6"), error));
    // Folders are not copied file by file: the text of EXDEV comes back, and the checks below want
    // the source whole and nothing at the destination.
    EXPECT_EQ(error, "Invalid cross-device link");
    EXPECT_EQ(describe(disk.file("IMG_6")), "folder{inner.txt:file[sidecar];}");
    EXPECT_FALSE(exists(memory.file("IMG_6")));
}

TEST_F(CrossFileSystemMove, SymlinkIsRecreatedNotFollowed) {
    // The target exists in neither folder, so a move that followed the link would find nothing to
    // copy. Its relative text must arrive unchanged.
    ASSERT_EQ(symlink("elsewhere/IMG_7.xmp", disk.file("IMG_7.xmp").c_str()), 0);
    std::string error;
    ASSERT_TRUE(moveNoReplace(disk.file("IMG_7.xmp"), memory.file("IMG_7.xmp"), error)) << error;
    EXPECT_FALSE(exists(disk.file("IMG_7.xmp")));
    EXPECT_EQ(describe(memory.file("IMG_7.xmp")), "link->elsewhere/IMG_7.xmp");
}

TEST_F(CrossFileSystemMove, FailedCopyLeavesNoPartialFile) {
    const std::vector<uint8_t> content = randomBytes(1024 * 1024, 8);
    fixtures::writeFile(disk.file("IMG_8.png"), content);
    std::string error;
    bool moved;
    {
        // The limit is 65536 bytes and the file has 1048576, so the copy breaks off with most of
        // it still to come. It applies to the whole process, which is why the inner block confines
        // it to the move.
        FileSizeLimit limit(64 * 1024);
        moved = moveNoReplace(disk.file("IMG_8.png"), memory.file("IMG_8.png"), error);
    }
    EXPECT_FALSE(moved);
    EXPECT_EQ(error, "File too large");
    EXPECT_FALSE(exists(memory.file("IMG_8.png")));
    EXPECT_EQ(fixtures::readFile(disk.file("IMG_8.png")), content);
}

TEST_F(CrossFileSystemMove, SourceThatCannotBeRemovedTakesItsCopyBack) {
    fixtures::writeFile(disk.file("IMG_9.jpg"), bytesOf("stays"));
    // An immutable file can be read but not unlinked, so it can be copied while its removal fails
    // with EPERM. The copy then has to go, or the picture would stand in both places.
    ImmutableEntry locked(disk.file("IMG_9.jpg"));
    if (!locked.applied()) GTEST_SKIP() << "cannot make a file unremovable here";

    std::string error;
    EXPECT_FALSE(moveNoReplace(disk.file("IMG_9.jpg"), memory.file("IMG_9.jpg"), error));
    EXPECT_EQ(error, "Operation not permitted");
    EXPECT_FALSE(exists(memory.file("IMG_9.jpg")));
    EXPECT_EQ(describe(disk.file("IMG_9.jpg")), "file[stays]");
}

// Another program acting on the source while the copy runs: done by a second thread, started
// after the first block is copied and awaited there, so it always lands mid-copy.
struct SourceChange {
    const char* name;
    // Gets the path of the source and runs on the second thread while the move waits in its
    // progress callback.
    std::function<void(const std::string& source)> act;
    // What moveNoReplace must return, which also decides the error text the test expects.
    bool moved;
    const char* sourceAfter;  // "" when the name must be gone
    bool copyIsOriginal;      // false where the change tore the bytes being copied
};

void PrintTo(const SourceChange& c, std::ostream* os) {
    *os << c.name;
}

class CrossFileSystemSourceChange : public CrossFileSystemMove,
                                    public ::testing::WithParamInterface<SourceChange> {};

TEST_P(CrossFileSystemSourceChange, NeverLosesTheNewerFileNorTheCopy) {
    const SourceChange& c = GetParam();
    const std::vector<uint8_t> content = randomBytes(3 * 1024 * 1024, 11);
    const std::string from = disk.file("IMG_10.jpg");
    const std::string to = memory.file("IMG_10.jpg");
    fixtures::writeFile(from, content);

    bool acted = false;
    const CopyProgress midCopy = [&](uint64_t copied) {
        // Acts on the first report that still has bytes to come. A report at 3145728, the full
        // size, would be too late, and a second run would fail for the case that unlinks the
        // source, as the name is gone by then.
        if (acted || copied >= content.size()) return;
        acted = true;
        std::thread other(c.act, from);
        // Joining inside the callback finishes the change before the next block is read, so the
        // outcome does not depend on timing.
        other.join();
    };
    std::string error;
    const bool moved = moveNoReplace(from, to, error, midCopy);

    // Guards against an empty pass: if progress were reported only at the end, the source would
    // never have changed and the checks below would prove nothing.
    ASSERT_TRUE(acted);
    EXPECT_EQ(moved, c.moved) << error;
    // sourceChangedText takes the destination because the copy is kept there even though the move
    // reports failure.
    EXPECT_EQ(error, c.moved ? "" : sourceChangedText(to));
    if (*c.sourceAfter == '\0') {
        EXPECT_FALSE(exists(from));
    } else {
        EXPECT_EQ(describe(from), std::string("file[") + c.sourceAfter + "]");
    }
    // Needed in each case, also where the move returned false: unlike a copy that broke off, this
    // one stays.
    ASSERT_TRUE(exists(to));
    // The copy holds the version the move started with, whole.
    if (c.copyIsOriginal) {
        EXPECT_EQ(fixtures::readFile(to), content);
    }
}

// In the last case the name goes while the move still has the file open, so the content stays
// readable to the end. The source being gone is what a move wants anyway, hence success with no
// error.
INSTANTIATE_TEST_SUITE_P(
    WhileCopying, CrossFileSystemSourceChange,
    ::testing::Values(SourceChange{"SavedOverByRename",
                                   [](const std::string& source) {
                                       // The rename puts a new file under the name, while the
                                       // move's open descriptor still reads the old one. So the
                                       // copy is whole, and the newer save must not be unlinked.
                                       fixtures::writeFile(source + ".tmp", bytesOf("newer save"));
                                       ASSERT_EQ(rename((source + ".tmp").c_str(), source.c_str()),
                                                 0);
                                   },
                                   false, "newer save", true},
                      SourceChange{"RewrittenInPlace",
                                   [](const std::string& source) {
                                       // Opens the same file the move is reading and cuts it to
                                       // nothing, so the blocks not yet read are lost. That is why
                                       // this case makes no claim about the bytes of the copy.
                                       int fd = open(source.c_str(), O_WRONLY | O_TRUNC);
                                       ASSERT_GE(fd, 0);
                                       ASSERT_EQ(write(fd, "edited", 6), 6);
                                       close(fd);
                                   },
                                   false, "edited", false},
                      SourceChange{
                          "Removed",
                          [](const std::string& source) { ASSERT_EQ(unlink(source.c_str()), 0); },
                          true, "", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A writer that still has the file open writes after the last check, just before the source's
// name goes: its write reached only the source, which the move then unlinks. It must survive.
TEST_F(CrossFileSystemMove, AWriteAfterTheLastCheckIsSavedNextToTheMovedFile) {
    const std::vector<uint8_t> content = randomBytes(2 * 1024 * 1024 + 5, 12);
    const std::string from = disk.file("IMG_11.jpg");
    const std::string to = memory.file("IMG_11.jpg");
    fixtures::writeFile(from, content);
    // Opened before the move, since a descriptor stays usable after the name is unlinked. O_APPEND
    // puts the write at the end of the file.
    const int writer = open(from.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(writer, 0);

    MoveDetails details;
    std::optional<FileIdentity> created;
    details.copyStarted = [&](const FileIdentity& identity) {
        created = identity;
        EXPECT_EQ(identity.size, 0) << "recorded before the first byte";
        // True lets the copy go on; the test on a failing record below returns false here.
        return true;
    };
    details.beforeRemoval = [&] {
        // UTIME_OMIT leaves the access time as it is; only the modification time jumps ahead.
        struct timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
        ASSERT_EQ(write(writer, "late", 4), 4);
        ASSERT_EQ(futimens(writer, later), 0);  // a coarse clock must not hide the write
    };
    std::string error;
    ASSERT_TRUE(moveNoReplace(from, to, error, details)) << error;
    // Closed only after the move, so the writer holds the file open across the removal of its
    // name.
    close(writer);

    EXPECT_FALSE(exists(from));
    EXPECT_EQ(fixtures::readFile(to), content);
    // The note goes between stem and extension, in the destination's folder, so the saved file
    // keeps its .jpg ending.
    const std::string saved = memory.file("IMG_11 (changed during move).jpg");
    EXPECT_EQ(details.changedCopy, saved);
    std::vector<uint8_t> newer = content;
    // The saved file holds the original 2097157 bytes and the 4 late ones, while the moved file
    // above must not have them.
    newer.insert(newer.end(), {'l', 'a', 't', 'e'});
    EXPECT_EQ(fixtures::readFile(saved), newer);
    // The identities: what was recorded at the start is what stands at the name now.
    ASSERT_TRUE(created);
    // Device and inode together name one file. The size is left out, because it was 0 when the
    // identity was recorded.
    EXPECT_EQ(created->device, details.made.device);
    EXPECT_EQ(created->inode, details.made.inode);
    EXPECT_TRUE(isSameEntry(to, details.made));
}

// A record of the copy that cannot be written stops the copy before it holds anything.
TEST_F(CrossFileSystemMove, ACopyWhoseRecordFailsLeavesNothing) {
    fixtures::writeFile(disk.file("IMG_12.jpg"), bytesOf("twelve"));
    MoveDetails details;
    details.copyStarted = [](const FileIdentity&) { return false; };
    std::string error;
    // Only the result is checked, not the text: what matters is that the source is intact and the
    // new name is free again.
    EXPECT_FALSE(moveNoReplace(disk.file("IMG_12.jpg"), memory.file("IMG_12.jpg"), error, details));
    EXPECT_EQ(describe(disk.file("IMG_12.jpg")), "file[twelve]");
    EXPECT_FALSE(exists(memory.file("IMG_12.jpg")));
}

}  // namespace
