/*
 * Moves images and their sidecars between real folders in a temporary directory and checks that a
 * journal on disk suffices to bring them back. Some tests let a SelectionMove write the journal;
 * others build it with MoveJournalWriter or as plain text, to reach states a finished move does
 * not leave behind. An UndoJob, or a FolderUndo over an open grid, then works from that path. Jobs
 * run in slices: start() comes first, tick() is repeated while the status is Moving, and results
 * are read after that. Clocks are passed in as functions, so the length of a slice does not depend
 * on the machine.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "culling/folder_opening.h"
#include "culling/folder_undo.h"
#include "culling/selection_move.h"
#include "fixtures/child_process.h"
#include "fixtures/image_files.h"
#include "fixtures/loader_views.h"
#include "moves/move_journal.h"
#include "moves/undo_move.h"

using namespace vistrel;

namespace {

using fixtures::TempDir;

// The iterators do not convert to uint8_t, so the braces pick the vector's range constructor and
// not a list of two elements.
std::vector<uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// lstat does not follow links, so a dangling symbolic link counts as present. Any failure of the
// call, not just a missing file, reads as absent.
bool exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// The content of a file, or none when nothing is there.
std::optional<std::string> contentAt(const std::string& path) {
    // Asked before reading so that "nothing there" stays distinct from an empty file: the
    // CopyNotYetRecorded state expects an empty file to remain, where most states expect none.
    if (!exists(path)) return std::nullopt;
    const std::vector<uint8_t> bytes = fixtures::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Lists folders as well as files, by bare name, so a leftover of either kind shows up in a
// comparison.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // A directory is read in no particular order; sorting makes the lists comparable. The order is
    // by character, so "IMG_1.jpg.xmp" comes before "IMG_1.xmp".
    std::sort(names.begin(), names.end());
    return names;
}

// A folder of shots whose files hold their own names, moved into "rejected" beside it with a
// journal, and undone from that journal alone, as after a restart.
class UndoTest : public ::testing::Test {
public:
    // The journal's own folder is not made here. A move has to create "state/Korvane" itself, and
    // tests that write a journal without a move make it first. A fatal failure here keeps the test
    // body from running.
    void SetUp() override {
        ASSERT_EQ(mkdir(dir.file("shots").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(dir.file("rejected").c_str(), 0755), 0);
    }
    std::string shot(const std::string& name) const { return dir.file("shots/" + name); }
    std::string moved(const std::string& name) const { return dir.file("rejected/" + name); }

    void makeShots(const std::vector<std::string>& names) {
        for (const std::string& name : names) fixtures::writeFile(shot(name), bytesOf(name));
    }

    // Moves the images at the indices with sidecars, in a session that ends afterwards.
    MoveJob::Status move(const std::vector<int32_t>& indices,
                         const std::function<void(MoveJob&)>& duringMove = {},
                         std::string* errorText = nullptr) {
        // The state lives for this call alone, so an undo afterwards shares nothing with the move
        // but the files and the journal.
        CullingState state;
        state.folder = dir.file("shots");
        state.target = dir.file("rejected");
        state.moveSidecars = true;
        state.moveJournalPath = journal;
        state.loader = fixtures::openLoader(state.folder);
        // Indices count the loader's items at the moment of the call, and sidecars are not items.
        // In the restart test IMG_1.jpg, IMG_2.jpg and IMG_3.png are 0, 1 and 2, and a later call
        // sees a shorter list once images have left.
        for (int32_t index : indices) state.selection.toggle(index);
        // Every look at the clock takes 40 ms: a slice ends after its third item.
        uint32_t now = 0;
        SelectionMove job(state, [&] { return now += 40; });
        // A start that does not reach Moving has already ended, with nothing to tick; its status
        // and error text are the result.
        if (job.start() != MoveJob::Status::Moving) {
            if (errorText) *errorText = job.errorText();
            return job.status();
        }
        // Runs between the start and the loop, so a test can tick or cancel at a known point. The
        // loop then goes on until the job reports something other than Moving, which also lets a
        // cancelled job come to its end.
        if (duringMove) duringMove(job);
        while (job.tick() == MoveJob::Status::Moving) {
        }
        if (errorText) *errorText = job.errorText();
        return job.status();
    }

    // Builds the job from the journal path alone and copies the results out after success and
    // failure alike, so a caller can see which images came back before an undo stopped.
    UndoJob::Status undo(std::vector<std::string>* imagesBack = nullptr,
                         std::string* errorText = nullptr) {
        // This clock stands still: no time passes between two looks, so the undo is not cut into
        // slices by time as the move is.
        UndoJob job(journal, [] { return 0u; });
        // With nothing left to undo, or a journal that is refused, the job can end in start()
        // itself; the loop is entered just for a job that is under way.
        if (job.start() == UndoJob::Status::Moving) {
            while (job.tick() == UndoJob::Status::Moving) {
            }
        }
        if (imagesBack) *imagesBack = job.imagesBack();
        if (errorText) *errorText = job.errorText();
        return job.status();
    }

    // Must be declared before the journal path, whose initializer calls dir.file(): members are
    // initialized in the order of their declaration.
    TempDir dir;
    std::string journal = dir.file("state/Korvane/Vistrel-last-move.journal");
};

TEST_F(UndoTest, AfterARestartEveryFileGoesBackToItsExactName) {
    // Both sidecar spellings are present, the base name with .xmp and the full name with .xmp, and
    // a .txt that shares IMG_3's base name. IMG_2.jpg lies between the two moved images and must
    // stay where it is.
    makeShots({"IMG_1.jpg", "IMG_1.xmp", "IMG_1.jpg.xmp", "IMG_2.jpg", "IMG_3.png", "IMG_3.txt"});
    ASSERT_EQ(move({0, 2}), MoveJob::Status::Finished);
    EXPECT_EQ(namesIn(dir.file("rejected")),
              (std::vector<std::string>{"IMG_1.jpg", "IMG_1.jpg.xmp", "IMG_1.xmp", "IMG_3.png",
                                        "IMG_3.txt"}));
    const UndoSummary before = undoSummary(journal);
    EXPECT_EQ(before.folder, dir.file("shots"));
    // Images are counted, not files: five files moved, but three of them are sidecars.
    EXPECT_EQ(before.images, 2);
    EXPECT_EQ(undoMenuText(before), "Undo move of 2 image(s) from '" + dir.file("shots") + "'");

    std::vector<std::string> imagesBack;
    EXPECT_EQ(undo(&imagesBack), UndoJob::Status::Finished);

    // The list holds old paths of images and leaves the three sidecars out, although they came
    // back too.
    EXPECT_EQ(imagesBack, (std::vector<std::string>{shot("IMG_1.jpg"), shot("IMG_3.png")}));
    EXPECT_TRUE(namesIn(dir.file("rejected")).empty());
    for (const char* name :
         {"IMG_1.jpg", "IMG_1.xmp", "IMG_1.jpg.xmp", "IMG_2.jpg", "IMG_3.png", "IMG_3.txt"}) {
        EXPECT_EQ(contentAt(shot(name)), name);
    }
    EXPECT_EQ(undoSummary(journal).images, 0);
    EXPECT_EQ(undoMenuText(undoSummary(journal)), "Undo move");
    // A second undo has nothing left to do.
    EXPECT_EQ(undo(&imagesBack), UndoJob::Status::Finished);
    // The vector still held two paths from the first undo, so its being empty shows that the
    // second run replaced the list with nothing.
    EXPECT_TRUE(imagesBack.empty());
}

// Over the cap, the summary reads the header alone: no file is checked, so one already back
// still counts, and a damaged header still offers nothing.
TEST_F(UndoTest, AJournalOverTheCapIsSummedUpFromItsHeaderOnly) {
    makeShots({"IMG_1.jpg", "IMG_2.jpg"});
    ASSERT_EQ(move({0, 1}), MoveJob::Status::Finished);
    // One image goes back by hand, behind the journal's back. A summary that checks the files must
    // now say 1, while the journal still records two moved images.
    ASSERT_EQ(rename(moved("IMG_1.jpg").c_str(), shot("IMG_1.jpg").c_str()), 0);
    const auto size = static_cast<int64_t>(std::filesystem::file_size(journal));

    EXPECT_EQ(undoSummary(journal, size).images, 1) << "at the cap, every file is checked";
    // One byte less than the journal's size puts it over the cap. The count is then unknown, so
    // the menu text names the folder without a number, yet the undo is still offered.
    const UndoSummary capped = undoSummary(journal, size - 1);
    EXPECT_FALSE(capped.counted);
    EXPECT_TRUE(capped.available());
    EXPECT_EQ(undoMenuText(capped), "Undo move from '" + dir.file("shots") + "'");

    std::string text = contentAt(journal).value_or("");
    ASSERT_FALSE(text.empty());
    // Changing one character damages the first line and keeps the length. The cap of 1 below still
    // sends the summary down the path that reads the header alone.
    text[0] = 'X';
    fixtures::writeFile(journal, bytesOf(text));
    EXPECT_FALSE(undoSummary(journal, 1).available());
}

TEST_F(UndoTest, AnOldNameTakenAgainStopsTheUndoThereAndALaterUndoGoesOn) {
    makeShots({"IMG_1.jpg", "IMG_2.jpg", "IMG_2.xmp", "IMG_3.jpg"});
    ASSERT_EQ(move({0, 1, 2}), MoveJob::Status::Finished);
    // Written after the move, so the sidecar's old name is occupied by a file the undo must not
    // overwrite.
    fixtures::writeFile(shot("IMG_2.xmp"), bytesOf("a new sidecar"));

    std::vector<std::string> imagesBack;
    std::string error;
    // The files go back in the order they moved: IMG_1.jpg, IMG_2.jpg, then IMG_2.xmp, where the
    // undo fails. What came back before the collision stays back and is listed.
    EXPECT_EQ(undo(&imagesBack, &error), UndoJob::Status::Failed);
    EXPECT_EQ(error, "Cannot move " + moved("IMG_2.xmp") + " back to " + shot("IMG_2.xmp") +
                         ":\nFile exists");
    EXPECT_EQ(imagesBack, (std::vector<std::string>{shot("IMG_1.jpg"), shot("IMG_2.jpg")}));
    EXPECT_EQ(contentAt(shot("IMG_2.xmp")), "a new sidecar");
    EXPECT_EQ(contentAt(moved("IMG_2.xmp")), "IMG_2.xmp");
    EXPECT_EQ(contentAt(moved("IMG_3.jpg")), "IMG_3.jpg") << "the undo stops at the collision";
    // IMG_2 still counts although the image itself is back, because its sidecar is still away.
    // With IMG_3 that makes 2; IMG_1 is complete and no longer counted.
    EXPECT_EQ(undoSummary(journal).images, 2);

    // Moving the new sidecar aside frees the name, which is what a user would do after reading the
    // error.
    ASSERT_EQ(rename(shot("IMG_2.xmp").c_str(), dir.file("IMG_2 new.xmp").c_str()), 0);
    EXPECT_EQ(undo(&imagesBack, &error), UndoJob::Status::Finished) << error;
    // The second undo brings back IMG_2.xmp and IMG_3.jpg but lists just the image; IMG_2.jpg was
    // reported by the first run and is not listed twice.
    EXPECT_EQ(imagesBack, (std::vector<std::string>{shot("IMG_3.jpg")}));
    for (const char* name : {"IMG_1.jpg", "IMG_2.jpg", "IMG_2.xmp", "IMG_3.jpg"})
        EXPECT_EQ(contentAt(shot(name)), name);
    EXPECT_TRUE(namesIn(dir.file("rejected")).empty());
}

// One way for a move to end early. The hooks may be empty functions, which means there is nothing
// to do at that point.
struct StoppedMove {
    const char* name;
    // Runs after the shots are made and before the move. It receives the fixture, whose helpers
    // are public so that lambdas outside the class can call them.
    std::function<void(UndoTest&)> before;
    std::function<void(MoveJob&)> during;
    MoveJob::Status status;
    // Counts sidecars too, and leaves out files that were in the target before the move.
    size_t filesMoved;
    std::vector<std::string> leftInTarget;  // after the undo
};

// GoogleTest finds this overload through the type's namespace and uses it to print the parameter
// when a test fails; otherwise it would print the raw bytes of the struct.
void PrintTo(const StoppedMove& c, std::ostream* os) {
    *os << c.name;
}

// UndoTest already derives from testing::Test, so the parameter comes through WithParamInterface.
// TestWithParam would bring in a second Test base.
class UndoOfAStoppedMove : public UndoTest, public ::testing::WithParamInterface<StoppedMove> {};

TEST_P(UndoOfAStoppedMove, BringsBackWhatMovedAndTouchesNothingElse) {
    const StoppedMove& c = GetParam();
    makeShots({"IMG_1.jpg", "IMG_2.jpg", "IMG_2.xmp", "IMG_3.jpg", "IMG_4.jpg"});
    if (c.before) c.before(*this);
    // Taken before the move, so that the difference afterwards counts the files this move brought
    // and not the foreign one.
    const size_t foreignFiles = namesIn(dir.file("rejected")).size();
    ASSERT_EQ(move({0, 1, 2, 3}, c.during), c.status);
    EXPECT_EQ(namesIn(dir.file("rejected")).size() - foreignFiles, c.filesMoved);

    std::string error;
    EXPECT_EQ(undo(nullptr, &error), UndoJob::Status::Finished) << error;
    for (const char* name : {"IMG_1.jpg", "IMG_2.jpg", "IMG_2.xmp", "IMG_3.jpg", "IMG_4.jpg"})
        EXPECT_EQ(contentAt(shot(name)), name);
    // Compares the whole folder, so a moved file left behind fails the test just as a deleted
    // foreign file would.
    EXPECT_EQ(namesIn(dir.file("rejected")), c.leftInTarget);
    for (const std::string& name : c.leftInTarget) EXPECT_EQ(contentAt(moved(name)), "foreign");
}

INSTANTIATE_TEST_SUITE_P(Causes, UndoOfAStoppedMove,
                         ::testing::Values(StoppedMove{"FailedOnATakenName",
                                                       [](UndoTest& t) {
                                                           // The taken name belongs to a sidecar, and an image
                                                           // moves with its sidecars or not at all. IMG_1.jpg
                                                           // has gone by then, IMG_2.jpg stays with its
                                                           // sidecar, and the move stops with 1 file moved.
                                                           fixtures::writeFile(t.moved("IMG_2.xmp"),
                                                                               bytesOf("foreign"));
                                                       },
                                                       {},
                                                       MoveJob::Status::Failed,
                                                       1,
                                                       {"IMG_2.xmp"}},
                                           StoppedMove{"Cancelled",
                                                       {},
                                                       [](MoveJob& job) {
                                                           // One slice covers three items: IMG_1.jpg, IMG_2.jpg
                                                           // with its sidecar, and IMG_3.jpg. That is 1 + 2 + 1
                                                           // = 4 files, and IMG_4.jpg has not left when the
                                                           // cancel arrives.
                                                           job.tick();
                                                           job.cancel();
                                                       },
                                                       MoveJob::Status::Cancelled,
                                                       4,
                                                       {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UndoTest, AJournalThatCannotBeWrittenStopsTheMoveBeforeTheFirstFile) {
    makeShots({"IMG_1.jpg"});
    // A plain file stands where the first folder of the journal's path would go, so the folders
    // below it cannot be created. Without a journal there would be no way back, hence the move
    // must fail with every shot still in place.
    fixtures::writeFile(dir.file("state"), bytesOf("a file where the folder should be"));
    std::string error;
    ASSERT_EQ(move({0}, {}, &error), MoveJob::Status::Failed);
    EXPECT_EQ(error, "The undo journal cannot be written in '" + dir.file("state/Korvane") +
                         "':\nNot a directory");
    EXPECT_EQ(contentAt(shot("IMG_1.jpg")), "IMG_1.jpg");
    EXPECT_TRUE(namesIn(dir.file("rejected")).empty());
}

// Uses EXPECT because the ASSERT macros return without a value and do not compile in a function
// that returns one. On failure the test is marked failed and the identity is whatever the default
// holds.
FileIdentity identityOfPath(const std::string& path) {
    FileIdentity identity;
    EXPECT_TRUE(identityAt(path, identity)) << path;
    return identity;
}

// The states a kill can leave between a recorded intention and its outcome, made by hand: the
// files, and the journal lines that reached the disk before the kill.
struct KilledStep {
    const char* name;
    // Receives the image's path in the shots folder, its path in the target, and a writer whose
    // journal is already in place. It leaves files and journal lines as the kill would have.
    std::function<void(const std::string& from, const std::string& to, MoveJournalWriter&)> make;
    // A null pointer means no file, while an empty string means an empty file that must still be
    // there.
    const char* originAfter;  // content after an undo, or nullptr for nothing
    const char* destinationAfter;
    // The path the undo must name as left where it is ("from" or "to"), or nullptr for none.
    const char* reported = nullptr;
    // How many images the journal still offers after the undo: 1 where the moved image had to stay
    // in the target because its old name is occupied.
    int32_t imagesAfter = 0;
};

void PrintTo(const KilledStep& c, std::ostream* os) {
    *os << c.name;
}

void put(const std::string& path, const char* content) {
    fixtures::writeFile(path, bytesOf(content));
}

// The move's intention for the image at from.
void intend(const std::string& from, MoveJournalWriter& w) {
    std::string error;
    // Identity and digest are read from the file at its old place, so this has to run before the
    // state renames, replaces or deletes it. The steps that follow refer to this entry as 0.
    ASSERT_TRUE(
        w.intendMove(0, 0, "IMG 1%20\n.jpg", identityOfPath(from), edgeDigestAt(from), error))
        << error;
}

// The move had finished and the undo was about to move the file back.
void movedThenBack(const std::string& from, const std::string& to, MoveJournalWriter& w) {
    // Follows the order of a real run: intention, rename, outcome, then the undo's intention. The
    // file is left in the target with no outcome for the way back. The signature matches
    // KilledStep::make, so the function also serves as a state by itself.
    put(from, "image");
    intend(from, w);
    ASSERT_EQ(rename(from.c_str(), to.c_str()), 0);
    // The identity is read at the new path, after the rename, because the outcome describes the
    // file the move made there.
    w.moved(0, identityOfPath(to));
    std::string error;
    ASSERT_TRUE(w.intendBack(0, error)) << error;
}

class KilledMidStep : public UndoTest, public ::testing::WithParamInterface<KilledStep> {};

TEST_P(KilledMidStep, UndoJudgesTheStepFromTheFilesAndTheRecordedIdentities) {
    const KilledStep& c = GetParam();
    // Odd names on purpose: the journal keeps any name.
    const std::string from = shot("IMG 1%20\n.jpg");
    // The name holds a space, a newline and a literal "%20". The first two could break up a
    // journal line if written as they are, and the third must not come back as a space.
    const std::string to = moved("IMG 1%20\n.jpg");
    std::string error;
    {
        // The inner scope destroys the writer before the undo starts, as the end of the killed
        // process would; an undo is refused while a move is still running.
        auto writer =
            MoveJournalWriter::create(journal, dir.file("shots"), dir.file("rejected"), {}, error);
        ASSERT_TRUE(writer) << error;
        // Puts the journal at its path before any step, so the steps made by the state land in the
        // file the undo reads.
        ASSERT_TRUE(writer->commit(error)) << error;
        c.make(from, to, *writer);
        // A failed ASSERT in a lambda or helper returns from that function alone. Without this
        // check the undo would run on a half-made state and add misleading failures.
        if (HasFatalFailure()) return;
    }

    // Runs the job here and not through undo(), because the reports are needed as well.
    UndoJob job(journal, [] { return 0u; });
    if (job.start() == UndoJob::Status::Moving) {
        while (job.tick() == UndoJob::Status::Moving) {
        }
    }
    // A file that has to be left where it is does not make the undo fail: the job finishes and
    // says so in its reports.
    EXPECT_EQ(job.status(), UndoJob::Status::Finished) << job.errorText();

    // The null pointer is turned into an empty optional first, since a std::string must not be
    // built from it.
    EXPECT_EQ(contentAt(from),
              c.originAfter ? std::optional<std::string>(c.originAfter) : std::nullopt);
    EXPECT_EQ(contentAt(to),
              c.destinationAfter ? std::optional<std::string>(c.destinationAfter) : std::nullopt);
    if (c.reported) {
        // The conversion to std::string makes this a comparison of text; two const char pointers
        // would be compared by address.
        const std::string report = (std::string(c.reported) == "from" ? from : to) +
                                   " is not the file that was moved: left where it is";
        EXPECT_NE(std::find(job.reports().begin(), job.reports().end(), report),
                  job.reports().end())
            << report;
    }
    EXPECT_EQ(undoSummary(journal).images, c.imagesAfter);
}

// A kill mid-copy, then the user deleted the unfinished copy and saved a file of their own under
// its name, which got the freed inode back: recorded as the copy, birth and content tell it apart.
void userFileOnTheCopysInode(const std::string& path, std::optional<FileBirth> recordedBirth,
                             bool back, MoveJournalWriter& w) {
    // The identity recorded next is read from this very file, so it matches exactly. That stands
    // for a reused inode without relying on the file system to hand one out again.
    put(path, "the user's own file");
    std::string error;
    // The flag picks the direction: true records the file as the undo's copy at the old path,
    // false as the move's copy in the target.
    ASSERT_TRUE(back ? w.backCopyStarted(0, identityOfPath(path), recordedBirth, error)
                     : w.copyStarted(0, identityOfPath(path), recordedBirth, error));
}

INSTANTIATE_TEST_SUITE_P(
    States, KilledMidStep,
    ::testing::Values(
        KilledStep{"BeforeTheMove",
                   [](const std::string& from, const std::string&, MoveJournalWriter& w) {
                       // An intention and nothing else. The image is still at its old path and the
                       // target name is free, so the undo has no file to move and the entry is
                       // settled.
                       put(from, "image");
                       intend(from, w);
                   },
                   "image", nullptr},
        KilledStep{"AfterTheRename",
                   [](const std::string& from, const std::string& to, MoveJournalWriter& w) {
                       // A rename within one file system keeps the inode, size and modification
                       // time, so the file in the target can be matched to the identity in the
                       // intention even though no outcome was written.
                       put(from, "image");
                       intend(from, w);
                       ASSERT_EQ(rename(from.c_str(), to.c_str()), 0);
                   },
                   "image", nullptr},
        KilledStep{"MidCopy",
                   [](const std::string& from, const std::string& to, MoveJournalWriter& w) {
                       put(from, "image bytes");
                       intend(from, w);
                       // A copy starts empty, is recorded, and fills up afterwards, so the
                       // recorded size is 0 while 7 bytes are there at the kill. Those bytes are a
                       // beginning of the original's 11, the original is still whole, and the undo
                       // removes the unfinished copy.
                       put(to, "");
                       std::string error;
                       ASSERT_TRUE(w.copyStarted(0, identityOfPath(to), birthAt(to), error));
                       put(to, "image b");
                   },
                   "image bytes", nullptr},
        KilledStep{"UserFileOnTheCopysReusedInodeBornLater",
                   [](const std::string& from, const std::string& to, MoveJournalWriter& w) {
                       put(from, "image bytes");
                       intend(from, w);
                       // The recorded birth is one second after the epoch, far earlier than the
                       // file's real one. A file born later than the recorded copy cannot be that
                       // copy, even with the same identity.
                       userFileOnTheCopysInode(to, FileBirth{1, 0}, false, w);
                   },
                   "image bytes", "the user's own file", "to"},
        // Where the file system keeps no birth: the content is no beginning of the original.
        KilledStep{"UserFileOnTheCopysReusedInodeNoBirth",
                   [](const std::string& from, const std::string& to, MoveJournalWriter& w) {
                       // With no birth to compare, content decides. "the user's own file" is not
                       // how "image bytes" begins, so the file must not be deleted as an
                       // unfinished copy.
                       put(from, "image bytes");
                       intend(from, w);
                       userFileOnTheCopysInode(to, std::nullopt, false, w);
                   },
                   "image bytes", "the user's own file", "to"},
        KilledStep{"UserFileOnTheBackCopysReusedInode",
                   [](const std::string& from, const std::string& to, MoveJournalWriter& w) {
                       movedThenBack(from, to, w);
                       // Here the user's file sits at the old path, recorded as the undo's copy.
                       // It must survive, so the image has no place to return to, stays in the
                       // target and still counts as 1.
                       userFileOnTheCopysInode(from, std::nullopt, true, w);
                   },
                   "the user's own file", "image", "from", 1},
        KilledStep{"CopyDoneSourceRemoved",
                   [](const std::string& from, const std::string& to, MoveJournalWriter& w) {
                       put(from, "image");
                       intend(from, w);
                       put(to, "");
                       std::string error;
                       ASSERT_TRUE(w.copyStarted(0, identityOfPath(to), birthAt(to), error));
                       put(to, "image");
                       // A finished copy has its source's time before the source goes.
                       struct stat source;
                       ASSERT_EQ(lstat(from.c_str(), &source), 0);
                       // utimensat takes the access time first and the modification time second.
                       // Both are read from the source, which therefore has to exist until this is
                       // done.
                       const struct timespec times[2] = {source.st_atim, source.st_mtim};
                       ASSERT_EQ(utimensat(AT_FDCWD, to.c_str(), times, 0), 0);
                       // From here on the copy is the single remaining instance of the image, so
                       // the undo has to move it back and not remove it as unfinished.
                       unlink(from.c_str());
                   },
                   "image", nullptr},
        // Created but killed before it was recorded: nothing says it is the move's, so it stays,
        // and the undo says so.
        KilledStep{"CopyNotYetRecorded",
                   [](const std::string& from, const std::string& to, MoveJournalWriter& w) {
                       put(from, "image bytes");
                       intend(from, w);
                       // The empty file is not tied to the move by any journal line. Deleting it
                       // could destroy something of the user's, so the expected content is an
                       // empty string and not a null pointer.
                       put(to, "");
                   },
                   "image bytes", "", "to"},
        // A copy the user made at the free name holds the same bytes: still not the move's.
        KilledStep{"IdenticalFileAtTheName",
                   [](const std::string& from, const std::string& to, MoveJournalWriter& w) {
                       put(from, "image");
                       intend(from, w);
                       // Equal content does not prove origin: no copy was recorded, and a file of
                       // its own has another identity than the original.
                       put(to, "image");
                   },
                   "image", "image", "to"},
        KilledStep{"RecordedCopyReplacedByAnotherFile",
                   [](const std::string& from, const std::string& to, MoveJournalWriter& w) {
                       put(from, "image");
                       intend(from, w);
                       put(to, "im");
                       std::string error;
                       ASSERT_TRUE(w.copyStarted(0, identityOfPath(to), birthAt(to), error));
                       unlink(to.c_str());
                       // A file created in between can take up the inode freed by the unlink, so
                       // that the new file at the target name does not get the recorded one back.
                       put(to + ".other", "other");
                       put(to, "other");
                   },
                   "image", "other", "to"},
        // The original was saved over while the copy ran: the copy may hold its only old version.
        KilledStep{"RecordedCopyButTheOriginalReplaced",
                   [](const std::string& from, const std::string& to, MoveJournalWriter& w) {
                       put(from, "image");
                       intend(from, w);
                       put(to, "ima");
                       std::string error;
                       ASSERT_TRUE(w.copyStarted(0, identityOfPath(to), birthAt(to), error));
                       put(from + ".new", "new image");
                       // The rename puts a different file at the old path, so the original
                       // recorded in the intention is gone. The undo may then neither delete the 3
                       // bytes in the target nor overwrite the new image.
                       ASSERT_EQ(rename((from + ".new").c_str(), from.c_str()), 0);
                   },
                   "new image", "ima"},
        // Killed after a copy made and recorded in full, the source gone: it moves back only while
        // it is still that copy.
        KilledStep{"CompleteCopyThenTheUsersFileOnItsInode",
                   [](const std::string& from, const std::string& to, MoveJournalWriter& w) {
                       put(from, "image");
                       intend(from, w);
                       unlink(from.c_str());
                       // The source is missing, so the undo has to judge whether the file in the
                       // target is the finished copy. The identity matches but the content differs
                       // from the image's, so the old name stays empty.
                       userFileOnTheCopysInode(to, std::nullopt, false, w);
                   },
                   nullptr, "the user's own file", "to"},
        KilledStep{"AnotherFileTookTheNameAfterTheImageLeft",
                   [](const std::string& from, const std::string& to, MoveJournalWriter& w) {
                       put(from, "image");
                       intend(from, w);
                       unlink(from.c_str());
                       // With no copy recorded, a file in the target could be the image just after
                       // a rename. It has another identity than the intention holds, so it stays
                       // and is reported.
                       put(to, "other");
                   },
                   nullptr, "other", "to"},
        KilledStep{"UndoBeforeMovingBack", movedThenBack, "image", nullptr},
        KilledStep{"UndoAfterMovingBack",
                   [](const std::string& from, const std::string& to, MoveJournalWriter& w) {
                       movedThenBack(from, to, w);
                       // The file is already back but no outcome says so. The undo recognizes it
                       // at the old path and settles the entry without another move.
                       ASSERT_EQ(rename(to.c_str(), from.c_str()), 0);
                   },
                   "image", nullptr},
        KilledStep{"UndoMidCopyBack",
                   [](const std::string& from, const std::string& to, MoveJournalWriter& w) {
                       movedThenBack(from, to, w);
                       // The undo's own copy has 3 of 5 bytes when the kill comes, and the whole
                       // image is still in the target. The partial copy is recorded, so a new undo
                       // may discard it and complete the return.
                       put(from, "ima");
                       std::string error;
                       ASSERT_TRUE(
                           w.backCopyStarted(0, identityOfPath(from), birthAt(from), error));
                   },
                   "image", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MoveJournal, ATornLastLineIsNoStep) {
    TempDir dir;
    const std::string path = dir.file("journal");
    std::string error;
    const FileIdentity some{1, 2, 3, 4, 5, false};
    {
        const CreatedFolder rejected{"/shots/rejected", {1, 2, 3, 4, 5, true}};
        auto writer =
            MoveJournalWriter::create(path, "/shots", "/shots/rejected", {rejected}, error);
        ASSERT_TRUE(writer) << error;
        // A step can be written before the journal is put in place by commit(), and the one that
        // follows goes to the same journal: both are read back below.
        ASSERT_TRUE(writer->intendMove(0, 0, "a b.jpg", some, std::nullopt, error));
        ASSERT_TRUE(writer->commit(error)) << error;
        writer->moved(0, some);
    }
    {
        std::FILE* file = std::fopen(path.c_str(), "a");
        ASSERT_TRUE(file);
        // The line stops inside the identity and has no newline. It would have been a second
        // entry, so the count of 1 below shows that it was dropped while the complete lines before
        // it were kept.
        std::fputs("M 1 1 c.jpg 1 2", file);  // killed while writing
        std::fclose(file);
    }
    std::optional<MoveJournal> journal = readMoveJournal(path);
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->folder, "/shots");
    EXPECT_EQ(journal->target, "/shots/rejected");
    ASSERT_EQ(journal->createdFolders.size(), 1u);
    EXPECT_EQ(journal->createdFolders[0].path, "/shots/rejected");
    EXPECT_EQ(journal->createdFolders[0].identity, (FileIdentity{1, 2, 3, 4, 5, true}));
    ASSERT_EQ(journal->entries.size(), 1u);
    // Just the bare name was handed to the writer; both paths are put together from the journal's
    // folder and target when it is read.
    EXPECT_EQ(journal->entries[0].from, "/shots/a b.jpg");
    EXPECT_EQ(journal->entries[0].to, "/shots/rejected/a b.jpg");
    EXPECT_EQ(journal->entries[0].made, some);
    EXPECT_EQ(journal->entries[0].step, JournalEntry::Step::Moved);

    // Steps written after the torn line still count.
    std::optional<MoveJournal> reopened;
    // The torn text has no newline, so a step simply appended would merge with it into one
    // unreadable line. Reading Undone below shows that the new steps stand apart from it.
    auto writer = MoveJournalWriter::reopen(path, reopened, error);
    ASSERT_TRUE(writer) << error;
    ASSERT_TRUE(writer->intendBack(0, error));
    writer->undone(0);
    journal = readMoveJournal(path);
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->entries[0].step, JournalEntry::Step::Undone);

    fixtures::writeFile(path, bytesOf("not a journal\n"));
    EXPECT_FALSE(readMoveJournal(path));
    EXPECT_FALSE(readMoveJournal(dir.file("missing")));
}

// A hand-edited or damaged journal must not reach beyond the move's two folders: any such line
// makes the whole journal invalid, and the undo moves nothing.
TEST_F(UndoTest, AJournalNamingAnythingButPlainNamesInItsFoldersMovesNothing) {
    makeShots({"IMG_1.jpg", "IMG_2.jpg"});
    ASSERT_EQ(move({0, 1}), MoveJob::Status::Finished);
    fixtures::writeFile(dir.file("elsewhere.jpg"), bytesOf("elsewhere"));
    // Kept as bytes so that the untouched journal can be put back after the damaged ones.
    const std::vector<uint8_t> original = fixtures::readFile(journal);
    const std::string text(original.begin(), original.end());
    // The identity is the true one of a file that exists. An undo that trusted the line would
    // therefore find a match, and the name alone has to stop it.
    const FileIdentity elsewhere = identityOfPath(dir.file("elsewhere.jpg"));
    const std::string id = std::to_string(elsewhere.device) + " " +
                           std::to_string(elsewhere.inode) + " " + std::to_string(elsewhere.size) +
                           " " + std::to_string(elsewhere.modifiedSeconds) + " " +
                           std::to_string(elsewhere.modifiedNanoseconds) + " f";
    // The valid journal already holds entries 0 and 1, so added lines use number 2 and their
    // numbering gives no cause for refusal. The two folder cases replace the header instead and
    // keep the real entries from "M 0" onward.
    const struct {
        const char* what;
        std::string edited;
    } cases[] = {
        {"a name with a slash", text + "M 2 2 ../elsewhere.jpg " + id + "\nD 2 " + id + "\n"},
        {"a dot-dot name", text + "M 2 2 .. " + id + "\n"},
        {"an empty name", text + "M 2 2  " + id + "\n"},
        {"an absolute name", text + "M 2 2 " + dir.file("elsewhere.jpg") + " " + id + "\n"},
        {"a relative folder", "vistrel move journal 2\nfolder shots\ntarget " +
                                  dir.file("rejected") + "\ncreated 0\n" +
                                  text.substr(text.find("M 0"))},
        {"a folder with dot-dot", "vistrel move journal 2\nfolder " + dir.file("shots/..") +
                                      "\ntarget " + dir.file("rejected") + "\ncreated 0\n" +
                                      text.substr(text.find("M 0"))},
        {"a step of no entry", text + "D 9 " + id + "\n"},
        {"a damaged line", text + "Q 0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fixtures::writeFile(journal, bytesOf(c.edited));
        std::string error;
        EXPECT_EQ(undo(nullptr, &error), UndoJob::Status::Failed);
        EXPECT_NE(error.find("is not valid"), std::string::npos) << error;
        // The menu has to agree with the undo: a journal that would be refused offers no images.
        EXPECT_EQ(undoSummary(journal).images, 0);
        // The entries for these two images are valid in every case, so their staying put shows
        // that one bad line blocks the good ones too.
        EXPECT_EQ(contentAt(moved("IMG_1.jpg")), "IMG_1.jpg");
        EXPECT_EQ(contentAt(moved("IMG_2.jpg")), "IMG_2.jpg");
        EXPECT_EQ(contentAt(dir.file("elsewhere.jpg")), "elsewhere");
    }
    fixtures::writeFile(journal, original);
    // The same files can still be undone with the original journal, so the refused attempts did
    // not change them.
    EXPECT_EQ(undo(), UndoJob::Status::Finished);
    EXPECT_EQ(contentAt(shot("IMG_1.jpg")), "IMG_1.jpg");
}

// Only the file the move made goes back: another file that took its name stays, reported, and
// the undo goes on with the rest.
TEST_F(UndoTest, AFileThatTookAMovedFilesNameIsLeftAndReported) {
    makeShots({"IMG_1.jpg", "IMG_1.xmp", "IMG_2.jpg", "IMG_3.jpg"});
    ASSERT_EQ(move({0, 1, 2}), MoveJob::Status::Finished);
    // The user moved the photo on; another file came to its name. And an edited sidecar.
    ASSERT_EQ(rename(moved("IMG_1.jpg").c_str(), dir.file("kept.jpg").c_str()), 0);
    fixtures::writeFile(moved("IMG_1.jpg"), bytesOf("another photo"));
    ASSERT_EQ(unlink(moved("IMG_2.jpg").c_str()), 0);
    // The content check cannot tell this file from the moved one, so it falls to the identity
    // recorded by the move to keep it in place.
    fixtures::writeFile(moved("IMG_2.jpg"), bytesOf("IMG_2.jpg"));  // even the same bytes

    UndoJob job(journal, [] { return 0u; });
    ASSERT_EQ(job.start(), UndoJob::Status::Moving);
    while (job.tick() == UndoJob::Status::Moving) {
    }
    EXPECT_EQ(job.status(), UndoJob::Status::Finished) << job.errorText();
    // Compared as a whole list: exactly these two files are reported, in the order they were
    // moved, and the sidecar and IMG_3.jpg are not.
    EXPECT_EQ(job.reports(),
              (std::vector<std::string>{
                  moved("IMG_1.jpg") + " is not the file that was moved: left where it is",
                  moved("IMG_2.jpg") + " is not the file that was moved: left where it is"}));
    EXPECT_EQ(contentAt(moved("IMG_1.jpg")), "another photo");
    EXPECT_EQ(contentAt(moved("IMG_2.jpg")), "IMG_2.jpg");
    // The photo itself still exists as kept.jpg. The undo looks at the recorded path and does not
    // search for it elsewhere.
    EXPECT_FALSE(contentAt(shot("IMG_1.jpg")));
    EXPECT_FALSE(contentAt(shot("IMG_2.jpg")));
    // Each file is judged by itself, so the sidecar returns although its image could not.
    EXPECT_EQ(contentAt(shot("IMG_1.xmp")), "IMG_1.xmp");
    EXPECT_EQ(contentAt(shot("IMG_3.jpg")), "IMG_3.jpg");
    // A file that was reported and left counts as dealt with; otherwise the menu would keep
    // offering an undo that can do nothing.
    EXPECT_EQ(undoSummary(journal).images, 0);
}

// A move stopped before its first file (a name taken) keeps the way back to the move before.
TEST_F(UndoTest, AMoveThatMovesNothingLeavesTheLastMovesUndo) {
    makeShots({"IMG_1.jpg", "IMG_2.jpg", "IMG_3.jpg", "IMG_4.jpg", "IMG_5.jpg", "IMG_5.xmp"});
    ASSERT_EQ(move({0, 1}), MoveJob::Status::Finished);
    // After the first move the list is IMG_3, IMG_4, IMG_5, so index 2 below is IMG_5.jpg, whose
    // sidecar finds its name taken by this file.
    fixtures::writeFile(moved("IMG_5.xmp"), bytesOf("foreign"));
    ASSERT_EQ(move({2}), MoveJob::Status::Failed);  // IMG_5 with its sidecar: all or nothing
    fixtures::writeFile(dir.file("file-target"), bytesOf("a file"));
    {
        CullingState state;
        state.folder = dir.file("shots");
        // The second way to fail: the target is a plain file, so start() itself refuses, before
        // any image is looked at for moving.
        state.target = dir.file("file-target");
        state.moveJournalPath = journal;
        state.loader = fixtures::openLoader(state.folder);
        state.selection.toggle(0);
        SelectionMove job(state, [] { return 0u; });
        EXPECT_EQ(job.start(), MoveJob::Status::Failed);
        EXPECT_EQ(job.errorText(), "'file-target' is a file, not a folder");
    }
    EXPECT_EQ(contentAt(shot("IMG_5.jpg")), "IMG_5.jpg");
    EXPECT_EQ(undoSummary(journal).images, 2);
    EXPECT_EQ(undo(), UndoJob::Status::Finished);
    EXPECT_EQ(contentAt(shot("IMG_1.jpg")), "IMG_1.jpg");
    EXPECT_EQ(contentAt(shot("IMG_2.jpg")), "IMG_2.jpg");
    EXPECT_EQ(namesIn(dir.file("rejected")), std::vector<std::string>{"IMG_5.xmp"});
    // The journal stands alone in its folder, so the two failed moves left no temporary or
    // set-aside journal behind.
    EXPECT_EQ(namesIn(dir.path() + "/state/Korvane"),
              std::vector<std::string>{"Vistrel-last-move.journal"});
}

// The undo removes the folders the move made once they are empty, and no other.
TEST_F(UndoTest, TheUndoRemovesTheFoldersTheMoveCreatedWhenItLeavesThemEmpty) {
    makeShots({"IMG_1.jpg", "IMG_2.jpg"});
    // Moves the first image into the given target, creating what is missing of the path. It
    // returns nothing, so the ASSERT macros may be used in it, though they end just the lambda.
    const auto moveInto = [&](const std::string& target) {
        CullingState state;
        state.folder = dir.file("shots");
        state.target = target;
        state.moveJournalPath = journal;
        state.loader = fixtures::openLoader(state.folder);
        state.selection.toggle(0);
        uint32_t now = 0;
        SelectionMove job(state, [&] { return now += 200; });
        ASSERT_EQ(job.start(), MoveJob::Status::Moving);
        while (job.tick() == MoveJob::Status::Moving) {
        }
        ASSERT_EQ(job.status(), MoveJob::Status::Finished) << job.errorText();
    };
    const std::string numbered = nextNumberedFolder(dir.file("shots"));
    moveInto(numbered);
    EXPECT_EQ(undo(), UndoJob::Status::Finished);
    EXPECT_FALSE(exists(numbered));
    // The function gives the next free numbered name. Getting the same one again confirms that the
    // folder is really gone and its number can be used anew.
    EXPECT_EQ(nextNumberedFolder(dir.file("shots")), numbered);

    // Created along a path: every created level goes; the existing "rejected" stays.
    moveInto(dir.file("rejected/deep/er"));
    // Two levels were created, "deep" and "deep/er". The inner one has to go first, since a folder
    // can be removed only when it is empty.
    EXPECT_EQ(undo(), UndoJob::Status::Finished);
    EXPECT_FALSE(exists(dir.file("rejected/deep")));
    EXPECT_TRUE(exists(dir.file("rejected")));

    // Something else put there meanwhile keeps the folder.
    moveInto(numbered);
    // The undo still finishes and returns the image; a folder that is not empty is no reason for
    // failure.
    fixtures::writeFile(numbered + "/note.txt", bytesOf("mine"));
    EXPECT_EQ(undo(), UndoJob::Status::Finished);
    EXPECT_EQ(contentAt(numbered + "/note.txt"), "mine");
    EXPECT_EQ(contentAt(shot("IMG_1.jpg")), "IMG_1.jpg");
}

// A journal of the earlier format is still undone. Its count of created folders cannot tell them
// from folders that were there before, so every folder stays and the undo says so.
TEST_F(UndoTest, AnEarlierJournalIsUndoneAndItsFolderCountRemovesNoFolder) {
    const std::string target = dir.file("rejected/a/b");
    // Both levels exist before the journal is written, so none of the folders on this path was
    // made by a move.
    ASSERT_EQ(mkdir(dir.file("rejected/a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    makeShots({"IMG_1.jpg"});
    ASSERT_EQ(rename(shot("IMG_1.jpg").c_str(), (target + "/IMG_1.jpg").c_str()), 0);
    // Read after the rename, at the place the journal names as the file's destination.
    const FileIdentity id = identityOfPath(target + "/IMG_1.jpg");
    const std::string identity = std::to_string(id.device) + " " + std::to_string(id.inode) + " " +
                                 std::to_string(id.size) + " " +
                                 std::to_string(id.modifiedSeconds) + " " +
                                 std::to_string(id.modifiedNanoseconds) + " f";
    // No move ran that would have made the journal's folder.
    std::filesystem::create_directories(std::filesystem::path(journal).parent_path());
    // Counted upward from the target, the 3 would take in "b", "a" and "rejected", all of which
    // were there before. The M line is the intention for entry 0 and the D line its outcome, with
    // the same identity in both.
    fixtures::writeFile(journal, bytesOf("vistrel move journal 2\nfolder " + dir.file("shots") +
                                         "\ntarget " + target + "\ncreated 3\nM 0 0 IMG_1.jpg " +
                                         identity + "\nD 0 " + identity + "\n"));
    ASSERT_EQ(undoSummary(journal).images, 1);

    UndoJob job(journal, [] { return 0u; });
    ASSERT_EQ(job.start(), UndoJob::Status::Moving) << job.errorText();
    while (job.tick() == UndoJob::Status::Moving) {
    }
    EXPECT_EQ(job.status(), UndoJob::Status::Finished) << job.errorText();
    EXPECT_EQ(contentAt(shot("IMG_1.jpg")), "IMG_1.jpg");
    EXPECT_TRUE(exists(target));
    ASSERT_EQ(job.reports().size(), 1u);
    EXPECT_NE(job.reports()[0].find("earlier version"), std::string::npos) << job.reports()[0];
    // The undo's own steps went on in the earlier format: the journal still reads.
    ASSERT_TRUE(readMoveJournal(journal));
    // The undo wrote its steps into this old journal, and they have to be readable under the old
    // header for the image not to be offered again.
    EXPECT_EQ(readMoveJournal(journal)->entries[0].step, JournalEntry::Step::Undone);
}

// Only a folder the journal names as created, and only while it is that very folder.
TEST_F(UndoTest, AFolderRecordedAsCreatedGoesOnlyWhileItIsTheSameFolder) {
    const std::string target = dir.file("rejected/new");
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    FileIdentity other = identityOfPath(target);
    // The path is right and the folder is empty, so the altered inode is the one thing that can
    // keep the undo from removing it.
    other.inode += 1;  // made anew since, by someone else
    std::string error;
    {
        auto writer =
            MoveJournalWriter::create(journal, dir.file("shots"), target, {{target, other}}, error);
        ASSERT_TRUE(writer) << error;
        // Committed without any entry, so the undo has no file to move and just the folder to
        // decide on.
        ASSERT_TRUE(writer->commit(error)) << error;
    }
    EXPECT_EQ(undo(), UndoJob::Status::Finished);
    EXPECT_TRUE(exists(target));

    // A created folder must be the target or above it.
    for (const std::string& folder : {dir.file("shots"), dir.file("rejected/ne"), target + "/x"}) {
        // The three paths miss in different ways: "shots" lies beside the target's parent,
        // "rejected/ne" is a prefix of "rejected/new" as text but not a folder above it, and "x"
        // lies below the target.
        SCOPED_TRACE(folder);
        // The writer takes the folder as given. The check is made on reading, so a journal edited
        // by hand is caught in the same way.
        auto writer = MoveJournalWriter::create(journal, dir.file("shots"), target,
                                                {{folder, identityOfPath(target)}}, error);
        ASSERT_TRUE(writer) << error;
        ASSERT_TRUE(writer->commit(error)) << error;
        writer.reset();
        std::string problem;
        EXPECT_FALSE(readMoveJournal(journal, &problem));
        EXPECT_EQ(problem, "line 4 is damaged");
    }
}

// A file on the moved file's inode with its size and modification time, but other content, is
// not the file that was moved.
TEST_F(UndoTest, AFileWithTheMovedFilesSizeAndTimeButOtherContentIsLeftAndReported) {
    makeShots({"IMG_1.jpg"});
    ASSERT_EQ(move({0}), MoveJob::Status::Finished);
    const std::string there = moved("IMG_1.jpg");
    struct stat before;
    // The times have to be read before the file is opened for writing, because truncating and
    // writing change the modification time.
    ASSERT_EQ(lstat(there.c_str(), &before), 0);
    // There is no O_CREAT and no replacement by rename: the file is emptied in place and keeps its
    // inode.
    const int fd = open(there.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The new text has 9 characters, as many as "IMG_1.jpg", so the size is the same as before.
    ASSERT_EQ(write(fd, "IMG_9.jpg", 9), 9);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    // Set after the write, which would otherwise change the modification time again. Inode, size
    // and time now match the journal, so the content is all that gives the file away.
    ASSERT_EQ(futimens(fd, times), 0);
    close(fd);

    UndoJob job(journal, [] { return 0u; });
    ASSERT_EQ(job.start(), UndoJob::Status::Moving);
    while (job.tick() == UndoJob::Status::Moving) {
    }
    EXPECT_EQ(job.status(), UndoJob::Status::Finished) << job.errorText();
    EXPECT_EQ(contentAt(there), "IMG_9.jpg");
    EXPECT_FALSE(exists(shot("IMG_1.jpg")));
    EXPECT_EQ(job.reports(), std::vector<std::string>{
                                 there + " is not the file that was moved: left where it is"});
    EXPECT_EQ(undoSummary(journal).images, 0);
}

// An undo in a second instance while the first is still moving would act on steps that have no
// outcome yet: it must refuse and touch nothing.
TEST_F(UndoTest, AnUndoWhileAMoveRunsSaysSoAndDoesNothing) {
    makeShots({"IMG_1.jpg", "IMG_2.jpg", "IMG_3.jpg", "IMG_4.jpg"});
    CullingState state;
    state.folder = dir.file("shots");
    state.target = dir.file("rejected");
    state.moveJournalPath = journal;
    state.loader = fixtures::openLoader(state.folder);
    state.selection.selectAll(4);
    uint32_t now = 0;
    // Two looks at 60 ms each use up a slice, so one tick leaves two images moved and two waiting.
    SelectionMove job(state, [&] { return now += 60; });  // two images per slice
    ASSERT_EQ(job.start(), MoveJob::Status::Moving);
    ASSERT_EQ(job.tick(), MoveJob::Status::Moving);
    ASSERT_EQ(namesIn(dir.file("rejected")).size(), 2u);

    // The first job is still alive in the middle of its work, which stands for another instance.
    // The refusal comes from start(), before any file is touched.
    std::string error;
    EXPECT_EQ(undo(nullptr, &error), UndoJob::Status::Failed);
    EXPECT_EQ(error, "A move is still running.");
    EXPECT_EQ(namesIn(dir.file("rejected")).size(), 2u);

    while (job.tick() == MoveJob::Status::Moving) {
    }
    // The finished job still exists at this point, so it is the end of the move and not the end of
    // the object that allows the undo.
    EXPECT_EQ(undo(nullptr, &error), UndoJob::Status::Finished) << error;
    EXPECT_EQ(namesIn(dir.file("shots")).size(), 4u);
}

// Neither the menu's summary nor the undo may wait on a pipe, a device or a folder at the
// journal's path, nor read a journal of any size.
TEST_F(UndoTest, AJournalThatIsNoRegularFileIsRefusedWithoutBlocking) {
    ASSERT_EQ(mkdir(dir.file("state").c_str(), 0755), 0);
    const std::string fifo = dir.file("state/fifo");
    // Nobody has the pipe open for writing, so a plain blocking open for reading would wait
    // forever.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string big = dir.file("state/big");
    {
        const int fd = open(big.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // Growing the file this way makes it one byte larger than the limit without writing its
        // content.
        ASSERT_EQ(ftruncate(fd, maxJournalBytes + 1), 0);
        close(fd);
    }
    for (const std::string& path : {fifo, std::string("/dev/zero"), dir.file("state"), big}) {
        SCOPED_TRACE(path);
        // A blocked call cannot be interrupted from within the test, so the check runs in a child
        // process with a limit of 5 seconds. The remaining paths are still tried after one that
        // hangs.
        const fixtures::ChildResult child = fixtures::runInChild(
            [&](int) {
                UndoJob job(path, [] { return 0u; });
                // Three ways to the journal are checked together: the menu's summary, the reader
                // and the undo. The answer travels back as the exit code, since a failed EXPECT in
                // the child would not reach this process.
                const bool refused = undoSummary(path).images == 0 && !readMoveJournal(path) &&
                                     job.start() == UndoJob::Status::Failed;
                return refused ? 0 : 1;
            },
            std::chrono::seconds(5));
        if (child.hung) {
            ADD_FAILURE() << "blocked";
            continue;
        }
        EXPECT_TRUE(child.succeeded());
    }
}

TEST(MoveJournal, ANewMoveTakesThePlaceOfTheLastOnlyWhenCommitted) {
    TempDir dir;
    const std::string path = dir.file("journal");
    std::string error;
    const FileIdentity some{1, 2, 3, 4, 5, false};
    // Kept open to the end of the test, to act later as an instance that has not noticed that its
    // journal was replaced.
    auto earlier = MoveJournalWriter::create(path, "/a", "/a/rejected", {}, error);
    ASSERT_TRUE(earlier) << error;
    ASSERT_TRUE(earlier->intendMove(0, 0, "x.jpg", some, std::nullopt, error));
    ASSERT_TRUE(earlier->commit(error));
    // After commit() a journal can still be rolled back, as the block below shows; settle() is
    // called once the new one is to stay.
    earlier->settle();
    fixtures::writeFile(path + ".Ab12Cd", bytesOf("left by a kill"));
    // The date lies far in the past, so the file cannot pass for one that a running writer is
    // still using. The listing at the end expects it to be gone.
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (path + ".Ab12Cd").c_str(), old, 0), 0);

    // Not yet in place, then rolled back: the earlier journal stays.
    {
        auto nothing = MoveJournalWriter::create(path, "/b", "/b/rejected", {}, error);
        ASSERT_TRUE(nothing) << error;
        ASSERT_TRUE(nothing->intendMove(0, 0, "y.jpg", some, std::nullopt, error));
        // Before the commit a reader still gets the earlier journal, so a crash at this point
        // loses no undo.
        EXPECT_EQ(readMoveJournal(path)->folder, "/a");
        ASSERT_TRUE(nothing->commit(error));
        EXPECT_EQ(readMoveJournal(path)->folder, "/b");
        // Brings the earlier journal back although the new one was already in place. A move that
        // commits and then fails to move its first file needs this.
        nothing->rollback();
    }
    EXPECT_EQ(readMoveJournal(path)->folder, "/a");

    auto later = MoveJournalWriter::create(path, "/b", "/b/rejected", {}, error);
    ASSERT_TRUE(later) << error;
    ASSERT_TRUE(later->intendMove(0, 0, "y.jpg", some, std::nullopt, error));
    ASSERT_TRUE(later->commit(error));
    later->settle();
    // Another instance still moving with the earlier journal writes nothing into this one.
    ASSERT_TRUE(earlier->intendMove(1, 1, "z.jpg", some, std::nullopt, error));
    // Entry 0 exists in both journals, so a stray line would mark y.jpg as failed and the
    // intention of z.jpg would add a second entry. One entry, still Intended, shows that neither
    // arrived.
    earlier->failed(0);

    const std::optional<MoveJournal> journal = readMoveJournal(path);
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->folder, "/b");
    ASSERT_EQ(journal->entries.size(), 1u);
    EXPECT_EQ(journal->entries[0].from, "/b/y.jpg");
    EXPECT_EQ(journal->entries[0].step, JournalEntry::Step::Intended);
    // A single name remains: the old leftover, the new journals' temporary files and the set-aside
    // earlier journal have all been cleared away.
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"journal"});
}

}  // namespace

// The open grid lives through the undo: the images come back at their places, marked with the
// marks kept, and the destination folder, when open, loses them.
TEST_F(UndoTest, TheOpenFolderTakesTheImagesBackInPlaceMarked) {
    makeShots({"a.jpg", "b.jpg", "c.jpg", "d.jpg"});
    ASSERT_EQ(move({1, 2}), MoveJob::Status::Finished);

    CullingState open;
    open.moveJournalPath = journal;
    // openFolder() returns something that tests false on success. The list it loads here is a.jpg
    // and d.jpg, since the other two have moved.
    ASSERT_FALSE(openFolder(open, dir.file("shots")));
    open.selection.toggle(1);  // d.jpg
    ASSERT_TRUE(undoAvailable(open));
    int back = 0;
    // The callback is expected once for each image that returns, which is counted here and must
    // come to 2.
    FolderUndo undo(
        open, [] { return 0u; }, [&] { ++back; });
    ASSERT_EQ(undo.start(), UndoJob::Status::Moving);
    while (undo.tick() == UndoJob::Status::Moving) {
    }
    // Called after the loop has ended; it gives the outcome for the open folder, here a changed
    // list that did not need to be reopened.
    const UndoOutcome outcome = undo.finish();
    EXPECT_TRUE(outcome.itemsChanged);
    EXPECT_FALSE(outcome.reopened);
    EXPECT_EQ(back, 2);
    EXPECT_EQ(fixtures::itemNames(*open.loader),
              (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg", "d.jpg"}));
    // The mark on d.jpg has to follow the image from index 1 to index 3 as b.jpg and c.jpg are put
    // in before it. These two come back marked, and a.jpg stays unmarked.
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(open.selection.contains(i), i > 0) << i;
    EXPECT_FALSE(undoAvailable(open));

    // Undone from the destination's side: the images leave the open list.
    ASSERT_EQ(move({0, 3}), MoveJob::Status::Finished);
    CullingState target;
    target.moveJournalPath = journal;
    openFolder(target, dir.file("rejected"));
    ASSERT_EQ(target.itemCount(), 2);
    // One image is marked so that the selection has something to lose: a mark left on an index
    // that no longer exists would show in the count at the end.
    target.selection.toggle(0);
    FolderUndo fromTarget(target, [] { return 0u; });
    ASSERT_EQ(fromTarget.start(), UndoJob::Status::Moving);
    while (fromTarget.tick() == UndoJob::Status::Moving) {
    }
    EXPECT_TRUE(fromTarget.finish().itemsChanged);
    EXPECT_EQ(target.itemCount(), 0);
    EXPECT_EQ(target.selection.count(), 0);
}

// With the sidecar option off the raw partner still leaves with its image, and the undo brings
// the pair back whole; the sidecar that stayed is untouched.
TEST_F(UndoTest, ARawAndImagePairMovesAndComesBackWhole) {
    makeShots({"IMG_1.jpg", "IMG_1.dng", "IMG_1.xmp", "IMG_2.jpg"});
    // The state is set up here because the move() helper turns the sidecar option on, and because
    // the same open folder has to serve both the move and the undo.
    CullingState open;
    open.moveJournalPath = journal;
    open.target = dir.file("rejected");
    openFolder(open, dir.file("shots"));
    open.selection.toggle(0);
    uint32_t now = 0;
    SelectionMove job(open, [&] { return now += 200; });
    ASSERT_EQ(job.start(), MoveJob::Status::Moving);
    while (job.tick() == MoveJob::Status::Moving) {
    }
    ASSERT_EQ(job.status(), MoveJob::Status::Finished) << job.errorText();
    EXPECT_EQ(namesIn(dir.file("rejected")), (std::vector<std::string>{"IMG_1.dng", "IMG_1.jpg"}));
    // The raw file is not an item of its own, so the list goes from two entries to one when the
    // pair leaves.
    EXPECT_EQ(fixtures::itemNames(*open.loader), std::vector<std::string>{"IMG_2.jpg"});

    FolderUndo undo(open, [] { return 0u; });
    ASSERT_EQ(undo.start(), UndoJob::Status::Moving);
    while (undo.tick() == UndoJob::Status::Moving) {
    }
    undo.finish();
    EXPECT_EQ(namesIn(dir.file("shots")),
              (std::vector<std::string>{"IMG_1.dng", "IMG_1.jpg", "IMG_1.xmp", "IMG_2.jpg"}));
    EXPECT_EQ(contentAt(shot("IMG_1.dng")), "IMG_1.dng");
    EXPECT_TRUE(namesIn(dir.file("rejected")).empty());
    EXPECT_EQ(fixtures::itemNames(*open.loader),
              (std::vector<std::string>{"IMG_1.jpg", "IMG_2.jpg"}));
    EXPECT_TRUE(open.selection.contains(0));
    // The partner must be attached to the returned item again, with its path in the shots folder;
    // otherwise the next move of the image would leave the raw file behind.
    EXPECT_EQ(open.loader->item(0).rawPartners, std::vector<std::string>{shot("IMG_1.dng")});
}
