/*
 * Moves real files between temporary folders and checks four things after each run: the disk, the
 * loader's list, the marks in the selection and the job's status and texts. A typical test fills a
 * folder, marks images by index, builds a job on the shared `CullingState`, calls `start()` and
 * then `tick()` until the status leaves Moving. Time is a plain counter that the tests and the
 * job's callback advance, so slice lengths and waits are exact. The last tests cover the functions
 * that name a numbered folder and resolve a typed target, which need no job.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "culling/selection_move.h"
#include "fixtures/file_system.h"
#include "fixtures/image_files.h"
#include "fixtures/loader_views.h"

using namespace vistrel;

namespace {

using fixtures::InsideFolder;
using fixtures::TempDir;

// A file's content is its own name, so after a move the bytes tell which source file arrived and
// whether an older file under that name was replaced.
std::vector<uint8_t> contentOf(const std::string& name) {
    return {name.begin(), name.end()};
}

// Uses lstat, which does not follow symbolic links: a dangling link still counts as present. Any
// failure, such as a path leading through a plain file, reads as absent.
bool exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// An open folder whose files hold their own names, a target folder beside it and a clock that
// the test moves by hand.
class MoveJobTest : public ::testing::Test {
public:
    // Returns void because the ASSERT_ macros need it. Each entry of `folders` gets an inside.txt
    // holding the folder's name, so a moved folder can be checked by its content.
    void openFolder(const std::vector<std::string>& files,
                    const std::vector<std::string>& folders = {}) {
        ASSERT_EQ(mkdir(dir.file("shots").c_str(), 0755), 0);
        for (const std::string& name : folders) {
            ASSERT_EQ(mkdir(shot(name).c_str(), 0755), 0);
            fixtures::writeFile(shot(name) + "/inside.txt", contentOf(name));
        }
        for (const std::string& name : files) fixtures::writeFile(shot(name), contentOf(name));
        state.folder = dir.file("shots");
        // Neither `out` nor `out/rejected` is made here: creating both levels is left to
        // `start()`, and tests that need something in the target beforehand make the two folders
        // themselves.
        state.target = dir.file("out/rejected");
        // Opened after the files are written, so that they are in the list when a test marks
        // images by index.
        state.loader = fixtures::openLoader(state.folder);
        ASSERT_TRUE(state.loader);
    }
    std::string shot(const std::string& name) const { return dir.file("shots/" + name); }
    std::string moved(const std::string& name) const { return state.target + "/" + name; }

    // Toggles each index, so the list should hold distinct images that are not marked yet.
    void select(const std::vector<int32_t>& indices) {
        for (int32_t index : indices) state.selection.toggle(index);
    }
    // Looks four places past the end of the list: after images have left, a stale mark beyond the
    // shorter list appears as an extra index and fails the comparison.
    std::vector<int32_t> selected() const {
        std::vector<int32_t> indices;
        for (int32_t i = 0; i < state.itemCount() + 4; ++i)
            if (state.selection.contains(i)) indices.push_back(i);
        return indices;
    }
    std::vector<std::string> itemNames() const { return fixtures::itemNames(*state.loader); }

    // The job works on the fixture's own `state`, and both callbacks capture `this`, so a job must
    // not outlive the fixture. The second callback runs once for an image that has left, whatever
    // number of files went with it, and can advance the clock to imitate a slow move.
    SelectionMove makeJob() {
        return SelectionMove(
            state, [this] { return now; },
            [this] {
                ++removedCalls;
                now += millisecondsPerItem;
            });
    }
    // Runs slices until the job leaves Moving, the clock standing still within a slice.
    MoveJob::Status runToEnd(MoveJob& job) {
        // The limit of 1000 slices turns a job that never ends into a failed comparison, with
        // Moving returned, instead of a hanging test.
        for (int slices = 0; job.status() == MoveJob::Status::Moving && slices < 1000; ++slices) {
            job.tick();
            now += MoveJob::sliceMilliseconds;
        }
        return job.status();
    }

    // An immutable file cannot be deleted. The destructor body runs before the members are
    // destroyed, so the flag is cleared while `dir` still exists.
    ~MoveJobTest() override {
        if (!immutable.empty()) fixtures::setImmutable(immutable, false);
    }

    // Declared first and therefore destroyed last: the loader inside `state` goes before the
    // folder it has open.
    TempDir dir;
    std::string immutable;  // made unmovable by a test, released at the end
    CullingState state;
    // 32 bits wide and unsigned, so it wraps to 0 as the tick counter does; the wrap test depends
    // on this.
    uint32_t now = 0;
    // Added to `now` for each image that leaves. At 0 the clock stands still during a slice.
    uint32_t millisecondsPerItem = 0;
    int removedCalls = 0;
};

TEST_F(MoveJobTest, MovesTheSelectedImagesAndDropsThemFromLoaderAndSelection) {
    openFolder({"IMG_0.jpg", "IMG_1.png", "IMG_2.tif", "IMG_3.gif"});
    // The marks are set in descending order on purpose. Once IMG_1.png has left, IMG_3.gif slides
    // from index 3 to 2, so the job has to follow the shifted mark and not the index it began
    // with.
    select({3, 1});
    SelectionMove job = makeJob();

    ASSERT_EQ(job.start(), MoveJob::Status::Moving) << job.errorText();
    EXPECT_EQ(runToEnd(job), MoveJob::Status::Finished);

    EXPECT_EQ(itemNames(), (std::vector<std::string>{"IMG_0.jpg", "IMG_2.tif"}));
    EXPECT_TRUE(selected().empty());
    EXPECT_EQ(fixtures::readFile(moved("IMG_1.png")), contentOf("IMG_1.png"));
    EXPECT_EQ(fixtures::readFile(moved("IMG_3.gif")), contentOf("IMG_3.gif"));
    EXPECT_FALSE(exists(shot("IMG_1.png")));
    EXPECT_FALSE(exists(shot("IMG_3.gif")));
    EXPECT_TRUE(exists(shot("IMG_0.jpg")));
    EXPECT_EQ(job.movedImages(), 2);
    EXPECT_EQ(job.outcomeText(), "Moved 2 image(s) to 'rejected'.");
    EXPECT_EQ(removedCalls, 2);
}

class SidecarOption : public MoveJobTest, public ::testing::WithParamInterface<bool> {};

// A raw file paired with the image is one photograph with it and always goes along; the option
// governs the other sidecars, a folder named like a raw file included.
TEST_P(SidecarOption, SidecarsMoveUnderTheirOwnNamesOnlyWithTheOptionTheRawPartnerAlways) {
    const bool moveSidecars = GetParam();
    openFolder({"IMG_1.jpg", "IMG_1.xmp", "IMG_1.txt", "img_1.xmp", "IMG_1.jpg.xmp", "IMG_1.CR2",
                "IMG_1.CR2.xmp", "IMG_1.jpg.NEF", "IMG_2.jpg"},
               {"IMG_1", "IMG_1.dng"});
    state.moveSidecars = moveSidecars;
    select({0});
    // With the option on, eight entries go along: IMG_1.xmp, IMG_1.txt, IMG_1.jpg.xmp, IMG_1.CR2,
    // IMG_1.CR2.xmp, IMG_1.jpg.NEF and the folders IMG_1 and IMG_1.dng. With it off, two remain:
    // IMG_1.CR2 and IMG_1.jpg.NEF.
    EXPECT_EQ(selectedSidecarCount(state), moveSidecars ? 8 : 2);
    SelectionMove job = makeJob();
    ASSERT_EQ(job.start(), MoveJob::Status::Moving) << job.errorText();
    EXPECT_EQ(runToEnd(job), MoveJob::Status::Finished) << job.errorText();
    EXPECT_EQ(job.outcomeText(), "Moved 1 image(s) and " + std::to_string(moveSidecars ? 8 : 2) +
                                     " sidecar file(s) to 'rejected'.");

    for (const char* file : {"IMG_1.jpg", "IMG_1.CR2", "IMG_1.jpg.NEF"}) {
        EXPECT_EQ(fixtures::readFile(moved(file)), contentOf(file)) << file;
        EXPECT_FALSE(exists(shot(file))) << file;
    }
    for (const char* sidecar : {"IMG_1.xmp", "IMG_1.txt", "IMG_1/inside.txt", "IMG_1.jpg.xmp",
                                "IMG_1.CR2.xmp", "IMG_1.dng/inside.txt"}) {
        EXPECT_EQ(exists(moved(sidecar)), moveSidecars) << sidecar;
        EXPECT_EQ(exists(shot(sidecar)), !moveSidecars) << sidecar;
    }
    EXPECT_TRUE(exists(shot("img_1.xmp"))) << "letter case differs: not a sidecar";
    EXPECT_EQ(itemNames(), (std::vector<std::string>{"IMG_2.jpg"}));
    EXPECT_EQ(removedCalls, 1);
}

// Two images of one base name share their raw partner: the first takes it along, the second
// moves without it instead of failing on a file that is gone.
TEST_P(SidecarOption, ARawSharedByTwoMarkedImagesLeavesWithTheFirst) {
    state.moveSidecars = GetParam();
    openFolder({"IMG_1.jpg", "IMG_1.png", "IMG_1.dng", "IMG_2.jpg"});
    // Indices 0 and 1 are the jpg and the png. The paired raw file is not an item of its own.
    select({0, 1});
    SelectionMove job = makeJob();
    ASSERT_EQ(job.start(), MoveJob::Status::Moving) << job.errorText();
    EXPECT_EQ(runToEnd(job), MoveJob::Status::Finished) << job.errorText();
    for (const char* file : {"IMG_1.jpg", "IMG_1.png", "IMG_1.dng"})
        EXPECT_EQ(fixtures::readFile(moved(file)), contentOf(file)) << file;
    EXPECT_EQ(itemNames(), (std::vector<std::string>{"IMG_2.jpg"}));
}

// Runs each SidecarOption test twice, with `moveSidecars` false and true.
INSTANTIATE_TEST_SUITE_P(OnAndOff, SidecarOption, ::testing::Bool());

// What a move leaves in the folder joins the grid as the slice ends: here a raw file that came
// back after its image left (as one that could not leave would stay), now an image of its own.
// The marks of the images still there stay.
TEST_F(MoveJobTest, AFileLeftBehindAppearsInTheListAtOnce) {
    openFolder({"IMG_1.jpg", "IMG_1.CR2", "IMG_2.jpg", "IMG_3.jpg"});
    select({0, 2});
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(state.target.c_str(), 0755), 0);
    // The taken name makes the job fail at IMG_3.jpg, which leaves one mark whose index can be
    // followed.
    fixtures::writeFile(moved("IMG_3.jpg"), contentOf("already there"));
    SelectionMove job(
        state, [this] { return now; },
        [this] {
            if (++removedCalls == 1) fixtures::writeFile(shot("IMG_1.CR2"), contentOf("back"));
        });
    ASSERT_EQ(job.start(), MoveJob::Status::Moving);
    EXPECT_EQ(runToEnd(job), MoveJob::Status::Failed);

    // The moved raw file holds its own name and not "back", which shows that it had left before
    // the callback wrote the new one.
    EXPECT_EQ(fixtures::readFile(moved("IMG_1.CR2")), contentOf("IMG_1.CR2"));
    EXPECT_EQ(itemNames(), (std::vector<std::string>{"IMG_1.CR2", "IMG_2.jpg", "IMG_3.jpg"}));
    // IMG_3.jpg starts at index 2, drops to 1 when IMG_1.jpg leaves and returns to 2 when
    // IMG_1.CR2 joins the list ahead of it. Its mark has to make both steps.
    EXPECT_EQ(selected(), (std::vector<int32_t>{2}));
}

TEST_F(MoveJobTest, ARelativeTargetMovesIntoTheCurrentFolder) {
    // Its missing folder has no parent in the name: the count of folders made must still end.
    openFolder({"IMG_0.jpg", "IMG_1.jpg"});
    select({1});
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(state.folder);
    state.target = "rejected";
    SelectionMove job = makeJob();
    ASSERT_EQ(job.start(), MoveJob::Status::Moving) << job.errorText();
    EXPECT_EQ(runToEnd(job), MoveJob::Status::Finished);
    // The current folder belongs to the whole process, so it is put back for the tests that
    // follow.
    std::filesystem::current_path(before);
    // "rejected" was taken from the current folder, here the open one, so the image lands in a
    // subfolder of `shots`.
    EXPECT_EQ(fixtures::readFile(shot("rejected/IMG_1.jpg")), contentOf("IMG_1.jpg"));
    EXPECT_EQ(itemNames(), (std::vector<std::string>{"IMG_0.jpg"}));
}

TEST_F(MoveJobTest, ProgressCountsImagesNotFiles) {
    std::vector<std::string> files;
    for (int i = 0; i < 4; ++i) {
        const std::string base = "IMG_" + std::to_string(i);
        files.insert(files.end(), {base + ".jpg", base + ".xmp", base + ".CR2"});
    }
    openFolder(files);
    state.moveSidecars = true;
    select({0, 1, 2, 3});
    SelectionMove job = makeJob();
    ASSERT_EQ(job.start(), MoveJob::Status::Moving);
    EXPECT_EQ(runToEnd(job), MoveJob::Status::Finished) << job.errorText();
    // Twelve files form four images, each with an xmp and a raw file: the callback and
    // `movedImages()` both have to say 4, not 12.
    EXPECT_EQ(removedCalls, 4);
    EXPECT_EQ(job.movedImages(), 4);
    for (const std::string& name : files) EXPECT_TRUE(exists(moved(name))) << name;
}

// One way for the move of IMG_1 to fail. `cause` runs when source and target folders exist but
// before the job is made, and receives the fixture to reach its public members. `failingFile` is
// the name the error text must quote, `systemText` the reason after it, and `imageAfterwards`
// where IMG_1.jpg must be at the end.
struct Failure {
    const char* name;
    std::function<void(MoveJobTest&)> cause;
    const char* failingFile;
    const char* systemText;
    enum { InFolder, InTarget, Nowhere } imageAfterwards;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of Failure.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const Failure& failure, std::ostream* out) {
    *out << failure.name;
}

class MoveJobFailure : public MoveJobTest, public ::testing::WithParamInterface<Failure> {};

// The move stops at the first file that cannot move; nothing is overwritten, nothing already moved
// comes back, and the failing image stays listed and selected.
TEST_P(MoveJobFailure, StopsAndKeepsTheImageSelected) {
    const Failure& f = GetParam();
    openFolder({"IMG_1.jpg", "IMG_1.xmp", "IMG_2.jpg"});
    state.moveSidecars = true;
    select({0, 1});
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(state.target.c_str(), 0755), 0);
    f.cause(*this);
    // GTEST_SKIP inside `cause` returns from the lambda alone, so the test has to stop here
    // itself.
    if (IsSkipped()) return;
    const std::string failingDestination = moved(f.failingFile);
    const bool destinationExisted = exists(failingDestination);
    std::vector<uint8_t> destinationBefore;
    // Kept to prove later that a file already under the destination name has the same bytes after
    // the failure.
    if (destinationExisted) destinationBefore = fixtures::readFile(failingDestination);

    SelectionMove job = makeJob();
    ASSERT_EQ(job.start(), MoveJob::Status::Moving);
    EXPECT_EQ(runToEnd(job), MoveJob::Status::Failed);

    EXPECT_EQ(job.errorText(),
              "Cannot move " + shot(f.failingFile) + ":\n" + std::string(f.systemText));
    if (destinationExisted) {
        EXPECT_EQ(fixtures::readFile(failingDestination), destinationBefore);
    }
    // Holds for ImageGone as well: the file is no longer on disk, yet its item stays listed and
    // marked.
    EXPECT_EQ(itemNames(), (std::vector<std::string>{"IMG_1.jpg", "IMG_2.jpg"}));
    EXPECT_EQ(selected(), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(exists(shot("IMG_1.jpg")), f.imageAfterwards == Failure::InFolder);
    if (f.imageAfterwards == Failure::InTarget) {
        EXPECT_EQ(fixtures::readFile(moved("IMG_1.jpg")), contentOf("IMG_1.jpg"));
    }
    EXPECT_TRUE(exists(shot("IMG_2.jpg")));
    // When the image's own name was taken, the target rightly holds an older IMG_1.jpg, so that
    // case is left out of this check.
    if (f.imageAfterwards == Failure::InFolder && std::string(f.failingFile) != "IMG_1.jpg") {
        EXPECT_FALSE(exists(moved("IMG_1.jpg")));
    }
    // An image that was put back does not count as removed, and IMG_2.jpg is never tried.
    EXPECT_EQ(removedCalls, 0);
    EXPECT_EQ(job.tick(), MoveJob::Status::Failed) << "a failed move stays stopped";
}

// The last argument names each case after `Failure::name`, so these names must be unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Causes, MoveJobFailure,
    ::testing::Values(
        Failure{"ImageNameTaken",
                [](MoveJobTest& t) {
                    fixtures::writeFile(t.moved("IMG_1.jpg"), contentOf("older image"));
                },
                "IMG_1.jpg", "'rejected/IMG_1.jpg' is already there", Failure::InFolder},
        // An image never leaves without its sidecars: every name is checked first.
        Failure{"SidecarNameTaken",
                [](MoveJobTest& t) {
                    fixtures::writeFile(t.moved("IMG_1.xmp"), contentOf("older sidecar"));
                },
                "IMG_1.xmp", "'rejected/IMG_1.xmp' is already there", Failure::InFolder},
        // The sidecar fails after the image moved: the image is put back.
        Failure{"SidecarCannotMove",
                [](MoveJobTest& t) {
                    if (!fixtures::setImmutable(t.shot("IMG_1.xmp"), true))
                        GTEST_SKIP() << "cannot make a file unmovable here";
                    // Recorded once the flag is really set, so that the fixture's destructor
                    // clears it.
                    t.immutable = t.shot("IMG_1.xmp");
                },
                "IMG_1.xmp", "Operation not permitted", Failure::InFolder},
        Failure{"ImageGone", [](MoveJobTest& t) { unlink(t.shot("IMG_1.jpg").c_str()); },
                "IMG_1.jpg", "No such file or directory", Failure::Nowhere}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder cannot move to another file system; the image that went first comes back, so the pair
// stays whole and the image stays listed and marked.
TEST_F(MoveJobTest, AFolderSidecarThatCannotCrossFileSystemsKeepsItsImage) {
    openFolder({"IMG_1.jpg", "IMG_2.jpg"}, {"IMG_1"});
    std::string other = "/dev/shm/vistrel-move-job-XXXXXX";
    // The test needs a /dev/shm on a file system other than that of `dir`; otherwise it is
    // skipped.
    if (!mkdtemp(other.data()) || fixtures::sameFileSystem(other, dir.path())) {
        if (other.back() != 'X') rmdir(other.c_str());
        GTEST_SKIP() << "no second file system";
    }
    state.target = other + "/rejected";
    state.moveSidecars = true;
    select({0, 1});
    SelectionMove job = makeJob();
    ASSERT_EQ(job.start(), MoveJob::Status::Moving);
    EXPECT_EQ(runToEnd(job), MoveJob::Status::Failed);
    // This is the system's text for EXDEV, the error of a rename across file systems.
    EXPECT_EQ(job.errorText(), "Cannot move " + shot("IMG_1") + ":\nInvalid cross-device link");
    EXPECT_EQ(fixtures::readFile(shot("IMG_1.jpg")), contentOf("IMG_1.jpg"));
    EXPECT_EQ(fixtures::readFile(shot("IMG_1/inside.txt")), contentOf("IMG_1"));
    EXPECT_FALSE(exists(moved("IMG_1.jpg")));
    EXPECT_EQ(itemNames(), (std::vector<std::string>{"IMG_1.jpg", "IMG_2.jpg"}));
    EXPECT_EQ(selected(), (std::vector<int32_t>{0, 1}));
    // This folder lies outside `dir`, so the test removes it itself.
    std::filesystem::remove_all(other);
}

TEST_F(MoveJobTest, AFailureInTheMiddleKeepsTheRestSelectedAtTheirNewIndices) {
    std::vector<std::string> files;
    for (int i = 0; i < 10; ++i) files.push_back("IMG_" + std::to_string(i) + ".jpg");
    openFolder(files);
    select({2, 5, 7, 9});
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(state.target.c_str(), 0755), 0);
    fixtures::writeFile(moved("IMG_7.jpg"), contentOf("already there"));

    SelectionMove job = makeJob();
    ASSERT_EQ(job.start(), MoveJob::Status::Moving);
    EXPECT_EQ(runToEnd(job), MoveJob::Status::Failed);

    EXPECT_EQ(job.errorText(),
              "Cannot move " + shot("IMG_7.jpg") + ":\n'rejected/IMG_7.jpg' is already there");
    EXPECT_TRUE(exists(moved("IMG_2.jpg")));
    EXPECT_TRUE(exists(moved("IMG_5.jpg")));
    EXPECT_EQ(fixtures::readFile(moved("IMG_7.jpg")), contentOf("already there"));
    EXPECT_EQ(state.loader->item(5).name, "IMG_7.jpg");
    EXPECT_EQ(state.loader->item(7).name, "IMG_9.jpg");
    // The marks start at 2, 5, 7 and 9. When IMG_2 leaves, the others become 4, 6 and 8; when
    // IMG_5 leaves, 5 and 7 remain, which are IMG_7 and IMG_9.
    EXPECT_EQ(selected(), (std::vector<int32_t>{5, 7}));
    EXPECT_EQ(removedCalls, 2);
}

TEST_F(MoveJobTest, SlicesEndAfterTheItemThatPassed100MsAndCancelKeepsTheRest) {
    std::vector<std::string> files;
    // Starting at 10 gives all names two digits, so order by name and order by number agree.
    for (int i = 10; i < 30; ++i) files.push_back("IMG_" + std::to_string(i) + ".jpg");
    openFolder(files);
    state.selection.selectAll(20);
    millisecondsPerItem = 50;  // exactly 100 ms after two items is not yet over the slice
    SelectionMove job = makeJob();
    ASSERT_EQ(job.start(), MoveJob::Status::Moving);

    EXPECT_EQ(job.tick(), MoveJob::Status::Moving);
    // The clock reads 50, 100 and 150 ms after the items, and 150 is the first value over the
    // limit. The next slice starts at 150 and again takes three, so time is measured from the
    // start of each slice.
    EXPECT_EQ(removedCalls, 3);
    EXPECT_EQ(job.tick(), MoveJob::Status::Moving);
    EXPECT_EQ(removedCalls, 6);
    // The tick after it reports Cancelled without moving another image.
    job.cancel();
    EXPECT_EQ(job.tick(), MoveJob::Status::Cancelled);
    EXPECT_EQ(removedCalls, 6);

    // The six lowest moved; the fourteen others stay in place, listed and selected.
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(exists(moved(files[i]))) << files[i];
    // Must hold before the loop asks the loader for items 0 to 13.
    ASSERT_EQ(state.itemCount(), 14);
    for (int32_t i = 0; i < 14; ++i) {
        EXPECT_EQ(state.loader->item(i).name, files[i + 6]);
        EXPECT_TRUE(exists(shot(files[i + 6])));
        EXPECT_FALSE(exists(moved(files[i + 6])));
    }
    EXPECT_EQ(state.selection.count(), 14);
    EXPECT_EQ(state.selection.lowest(), 0);
}

TEST_F(MoveJobTest, NothingSelectedCreatesTheFolderAndFinishesAfterHalfASecond) {
    openFolder({"IMG_1.jpg"}, {"0001", "0003"});
    state.target = nextNumberedFolder(state.folder);
    EXPECT_EQ(state.target, shot("0002"));
    // With no sidecars the question leaves their part out entirely.
    EXPECT_EQ(moveQuestionText(state.selection.count(), 0, state.target),
              "Are you sure you want to move 0 image(s) into '" + shot("0002") + "'?");
    EXPECT_EQ(moveQuestionText(4, 7, "/x"),
              "Are you sure you want to move 4 image(s) and 7 sidecar file(s) into '/x'?");
    EXPECT_FALSE(exists(state.target)) << "the folder appears only with \"Yes\"";

    SelectionMove job = makeJob();
    // Set after the job is built: the half second counts from `start()`. Counted from
    // construction, at 0, it would already be over at 1100. From 1000, the tick at 1499 is 499 ms
    // in and still Moving, and the one at 1500 finishes.
    now = 1000;
    ASSERT_EQ(job.start(), MoveJob::Status::Moving);
    EXPECT_TRUE(exists(state.target));
    now = 1100;
    EXPECT_EQ(job.tick(), MoveJob::Status::Moving);
    now = 1499;
    EXPECT_EQ(job.tick(), MoveJob::Status::Moving);
    now = 1500;
    EXPECT_EQ(job.tick(), MoveJob::Status::Finished);
    EXPECT_EQ(itemNames(), (std::vector<std::string>{"IMG_1.jpg"}));
    EXPECT_EQ(removedCalls, 0);
}

// Elapsed time has to be an unsigned 32-bit difference. From 0xFFFFFF00 to 0xF4 it is 256 + 244 =
// 500 ms, although the later reading is the smaller number. The last case crosses from 0x7FFFFFFF
// to 0x80000000, where a signed counter would turn negative.
TEST_F(MoveJobTest, TheHalfSecondIsMeasuredAcrossTheTickCounterWrap) {
    const struct {
        uint32_t start;
        uint32_t later;
        bool finished;
    } cases[] = {
        {0xFFFFFF00u, 0x000000F3u, false},  // 499 ms
        {0xFFFFFF00u, 0x000000F4u, true},   // 500 ms
        {0xFFFFFFFFu, 0x000001F3u, true},   // 500 ms
        {0x7FFFFFFFu, 0x800001F2u, false},  // 499 ms
    };
    openFolder({});
    for (const auto& c : cases) {
        // The first job creates the target folder; the later ones find it there and must still
        // start.
        SelectionMove job = makeJob();
        now = c.start;
        EXPECT_EQ(job.start(), MoveJob::Status::Moving);
        now = c.later;
        EXPECT_EQ(job.tick() == MoveJob::Status::Finished, c.finished) << std::hex << c.start;
    }
}

// A file where the target folder should be is named as such, by the move and before it.
TEST_F(MoveJobTest, ATargetThatIsAFileIsSaidToBeOne) {
    openFolder({"IMG_1.jpg"});
    select({0});
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    fixtures::writeFile(state.target, contentOf("a file"));
    SelectionMove job = makeJob();
    EXPECT_EQ(job.start(), MoveJob::Status::Failed);
    EXPECT_EQ(job.errorText(), "'rejected' is a file, not a folder");
    EXPECT_TRUE(exists(shot("IMG_1.jpg")));

    std::string target, message;
    EXPECT_FALSE(resolveTarget(state.target, target, message));
    // The job names the target by its last part, while `resolveTarget` gives the full path.
    EXPECT_EQ(message, "'" + state.target + "' is a file, not a folder");
    EXPECT_TRUE(resolveTarget(dir.file("out"), target, message)) << "a folder is a target";
}

TEST_F(MoveJobTest, AFolderThatCannotBeCreatedMovesNothing) {
    openFolder({"IMG_1.jpg", "photo.jpg"});
    select({0});
    // Here the file stands in the place of the target's parent, so creating the folder fails with
    // the system's own reason.
    state.target = shot("photo.jpg") + "/rejected";
    SelectionMove job = makeJob();
    EXPECT_EQ(job.start(), MoveJob::Status::Failed);
    EXPECT_EQ(job.errorText(), "Cannot create destination directory:\nNot a directory");
    EXPECT_EQ(job.tick(), MoveJob::Status::Failed);
    EXPECT_TRUE(exists(shot("IMG_1.jpg")));
    EXPECT_EQ(selected(), (std::vector<int32_t>{0}));
    EXPECT_EQ(itemNames().size(), 2u);
}

// Files and folders both take a number, but a name counts only when it is exactly the four-digit
// form: "1", "01", "0001.jpg" and "0002x" leave 0001 free.
TEST(NextNumberedFolder, TakesTheFirstNumberThatNamesNothing) {
    const struct {
        const char* name;
        std::vector<std::string> folders;
        std::vector<std::string> files;
        const char* expected;
    } cases[] = {
        {"empty folder", {}, {}, "0001"},
        {"a gap", {"0001", "0003"}, {}, "0002"},
        {"a file takes a number", {"0001"}, {"0002"}, "0003"},
        {"other names do not count", {"1", "01", "0001.jpg"}, {"0002x"}, "0001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (const std::string& name : c.folders) EXPECT_EQ(mkdir(dir.file(name).c_str(), 0755), 0);
        for (const std::string& name : c.files) fixtures::writeFile(dir.file(name), {});
        EXPECT_EQ(nextNumberedFolder(dir.path()), dir.file(c.expected));
        // Trailing slashes and a "." in the folder's path must not show in the result.
        EXPECT_EQ(nextNumberedFolder(dir.path() + "//./"), dir.file(c.expected));
    }
}

TEST(NextNumberedFolder, GoesPastFourDigits) {
    TempDir dir;
    for (int i = 1; i <= 9999; ++i) {
        char name[8];
        // %04d pads to at least four digits, so the number after 9999 simply grows to five.
        std::snprintf(name, sizeof name, "%04d", i);
        fixtures::writeFile(dir.file(name), {});
    }
    EXPECT_EQ(nextNumberedFolder(dir.path()), dir.file("10000"));
}

TEST(ResolveTarget, TakesTheTargetFromTheOpenFolderWithoutCreatingIt) {
    TempDir dir;
    char shots[PATH_MAX];
    // The system reports the current folder with symbolic links resolved, so the expected paths
    // are built from the resolved name too.
    ASSERT_NE(realpath(dir.path().c_str(), shots), nullptr);
    const std::string parent = std::string(shots).substr(0, std::string(shots).rfind('/'));
    InsideFolder inside(dir.path());
    ASSERT_TRUE(inside.entered());

    const struct {
        const char* text;
        std::string expected;
    } cases[] = {
        {"rejected", std::string(shots) + "/rejected"},
        {"../out/./bad/", parent + "/out/bad"},
        {"/mnt//out/bad", "/mnt/out/bad"},
    };
    for (const auto& c : cases) {
        std::string target, message;
        EXPECT_TRUE(resolveTarget(c.text, target, message)) << c.text << ": " << message;
        EXPECT_EQ(target, c.expected);
        EXPECT_FALSE(exists(target));
    }
}

TEST(ResolveTarget, RefusesAnEmptyOrUnusableTarget) {
    // The length 3 keeps the NUL inside the string; without it the text would end after "a". On
    // refusal `target` must keep its old value and `message` must say something.
    for (const std::string& text : {std::string(), std::string("  "), std::string("a\0b", 3)}) {
        std::string target = "unchanged", message;
        EXPECT_FALSE(resolveTarget(text, target, message));
        EXPECT_FALSE(message.empty());
        EXPECT_EQ(target, "unchanged");
    }
}

}  // namespace
