#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "culling/selection_move.h"
#include "fixtures/image_files.h"
#include "fixtures/loader_views.h"
#include "moves/move_journal.h"
#include "moves/undo_move.h"

using namespace vistrel;

namespace {

using fixtures::TempDir;

std::vector<uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

bool exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// The content of a file, or none when nothing is there.
std::optional<std::string> contentAt(const std::string& path) {
    if (!exists(path)) return std::nullopt;
    const std::vector<uint8_t> bytes = fixtures::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A folder of shots whose files hold their own names, moved into "rejected" beside it with a
// journal, and undone from that journal alone, as after a restart.
class UndoTest : public ::testing::Test {
public:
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
                         const std::function<void(MoveJob&)>& duringMove = {}) {
        CullingState state;
        state.folder = dir.file("shots");
        state.target = dir.file("rejected");
        state.moveSidecars = true;
        state.moveJournalPath = journal;
        state.loader = fixtures::openLoader(state.folder);
        for (int32_t index : indices) state.selection.toggle(index);
        // Every look at the clock takes 40 ms: a slice ends after its third item.
        uint32_t now = 0;
        SelectionMove job(state, [&] { return now += 40; });
        if (job.start() != MoveJob::Status::Moving) return job.status();
        if (duringMove) duringMove(job);
        while (job.tick() == MoveJob::Status::Moving) {
        }
        return job.status();
    }

    UndoJob::Status undo(std::vector<std::string>* imagesBack = nullptr,
                         std::string* errorText = nullptr) {
        UndoJob job(journal, [] { return 0u; });
        if (job.start() == UndoJob::Status::Moving) {
            while (job.tick() == UndoJob::Status::Moving) {
            }
        }
        if (imagesBack) *imagesBack = job.imagesBack();
        if (errorText) *errorText = job.errorText();
        return job.status();
    }

    TempDir dir;
    std::string journal = dir.file("state/Korvane/Vistrel-last-move.journal");
};

TEST_F(UndoTest, AfterARestartEveryFileGoesBackToItsExactName) {
    makeShots({"IMG_1.jpg", "IMG_1.xmp", "IMG_1.jpg.xmp", "IMG_2.jpg", "IMG_3.png", "IMG_3.txt"});
    ASSERT_EQ(move({0, 2}), MoveJob::Status::Finished);
    EXPECT_EQ(namesIn(dir.file("rejected")),
              (std::vector<std::string>{"IMG_1.jpg", "IMG_1.jpg.xmp", "IMG_1.xmp", "IMG_3.png",
                                        "IMG_3.txt"}));
    const UndoSummary before = undoSummary(journal);
    EXPECT_EQ(before.folder, dir.file("shots"));
    EXPECT_EQ(before.images, 2);
    EXPECT_EQ(undoMenuText(before), "Undo move of 2 image(s) from '" + dir.file("shots") + "'");

    std::vector<std::string> imagesBack;
    EXPECT_EQ(undo(&imagesBack), UndoJob::Status::Finished);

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
    EXPECT_TRUE(imagesBack.empty());
}

TEST_F(UndoTest, AnOldNameTakenAgainStopsTheUndoThereAndALaterUndoGoesOn) {
    makeShots({"IMG_1.jpg", "IMG_2.jpg", "IMG_2.xmp", "IMG_3.jpg"});
    ASSERT_EQ(move({0, 1, 2}), MoveJob::Status::Finished);
    fixtures::writeFile(shot("IMG_2.xmp"), bytesOf("a new sidecar"));

    std::vector<std::string> imagesBack;
    std::string error;
    EXPECT_EQ(undo(&imagesBack, &error), UndoJob::Status::Failed);
    EXPECT_EQ(error, "Cannot move " + moved("IMG_2.xmp") + " back to " + shot("IMG_2.xmp") +
                         ":\nFile exists");
    EXPECT_EQ(imagesBack, (std::vector<std::string>{shot("IMG_1.jpg"), shot("IMG_2.jpg")}));
    EXPECT_EQ(contentAt(shot("IMG_2.xmp")), "a new sidecar");
    EXPECT_EQ(contentAt(moved("IMG_2.xmp")), "IMG_2.xmp");
    EXPECT_EQ(contentAt(moved("IMG_3.jpg")), "IMG_3.jpg") << "the undo stops at the collision";
    EXPECT_EQ(undoSummary(journal).images, 2);

    ASSERT_EQ(rename(shot("IMG_2.xmp").c_str(), dir.file("IMG_2 new.xmp").c_str()), 0);
    EXPECT_EQ(undo(&imagesBack, &error), UndoJob::Status::Finished) << error;
    EXPECT_EQ(imagesBack, (std::vector<std::string>{shot("IMG_3.jpg")}));
    for (const char* name : {"IMG_1.jpg", "IMG_2.jpg", "IMG_2.xmp", "IMG_3.jpg"})
        EXPECT_EQ(contentAt(shot(name)), name);
    EXPECT_TRUE(namesIn(dir.file("rejected")).empty());
}

struct StoppedMove {
    const char* name;
    std::function<void(UndoTest&)> before;
    std::function<void(MoveJob&)> during;
    MoveJob::Status status;
    size_t filesMoved;
    std::vector<std::string> leftInTarget;  // after the undo
};

void PrintTo(const StoppedMove& c, std::ostream* os) {
    *os << c.name;
}

class UndoOfAStoppedMove : public UndoTest, public ::testing::WithParamInterface<StoppedMove> {};

TEST_P(UndoOfAStoppedMove, BringsBackWhatMovedAndTouchesNothingElse) {
    const StoppedMove& c = GetParam();
    makeShots({"IMG_1.jpg", "IMG_2.jpg", "IMG_2.xmp", "IMG_3.jpg", "IMG_4.jpg"});
    if (c.before) c.before(*this);
    const size_t foreignFiles = namesIn(dir.file("rejected")).size();
    ASSERT_EQ(move({0, 1, 2, 3}, c.during), c.status);
    EXPECT_EQ(namesIn(dir.file("rejected")).size() - foreignFiles, c.filesMoved);

    std::string error;
    EXPECT_EQ(undo(nullptr, &error), UndoJob::Status::Finished) << error;
    for (const char* name : {"IMG_1.jpg", "IMG_2.jpg", "IMG_2.xmp", "IMG_3.jpg", "IMG_4.jpg"})
        EXPECT_EQ(contentAt(shot(name)), name);
    EXPECT_EQ(namesIn(dir.file("rejected")), c.leftInTarget);
    for (const std::string& name : c.leftInTarget) EXPECT_EQ(contentAt(moved(name)), "foreign");
}

INSTANTIATE_TEST_SUITE_P(Causes, UndoOfAStoppedMove,
                         ::testing::Values(StoppedMove{"FailedOnATakenName",
                                                       [](UndoTest& t) {
                                                           fixtures::writeFile(t.moved("IMG_2.xmp"),
                                                                               bytesOf("foreign"));
                                                       },
                                                       {},
                                                       MoveJob::Status::Failed,
                                                       2,
                                                       {"IMG_2.xmp"}},
                                           StoppedMove{"Cancelled",
                                                       {},
                                                       [](MoveJob& job) {
                                                           job.tick();
                                                           job.cancel();
                                                       },
                                                       MoveJob::Status::Cancelled,
                                                       4,
                                                       {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UndoTest, AJournalThatCannotBeWrittenStopsTheMoveBeforeTheFirstFile) {
    makeShots({"IMG_1.jpg"});
    fixtures::writeFile(dir.file("state"), bytesOf("a file where the folder should be"));
    ASSERT_EQ(move({0}), MoveJob::Status::Failed);
    EXPECT_EQ(contentAt(shot("IMG_1.jpg")), "IMG_1.jpg");
    EXPECT_TRUE(namesIn(dir.file("rejected")).empty());
}

// The states a kill can leave between a recorded intention and its outcome, made by hand.
struct KilledStep {
    const char* name;
    bool back;             // the kill hit the undo, not the move
    bool nameWasFree;      // as recorded with the intention
    const char* atOrigin;  // content, or nullptr for nothing
    const char* atDestination;
    const char* originAfter;  // after an undo
    const char* destinationAfter;
};

void PrintTo(const KilledStep& c, std::ostream* os) {
    *os << c.name;
}

class KilledMidStep : public UndoTest, public ::testing::WithParamInterface<KilledStep> {};

TEST_P(KilledMidStep, UndoJudgesTheStepFromTheFiles) {
    const KilledStep& c = GetParam();
    // Odd names on purpose: the journal keeps any path.
    const std::string from = shot("IMG 1%20\n.jpg");
    const std::string to = moved("IMG 1%20\n.jpg");
    std::string error;
    {
        auto writer =
            MoveJournalWriter::create(journal, dir.file("shots"), dir.file("rejected"), error);
        ASSERT_TRUE(writer) << error;
        ASSERT_TRUE(writer->intendMove(0, 0, from, to, c.back || c.nameWasFree, error)) << error;
        if (c.back) {
            writer->moved(0);
            ASSERT_TRUE(writer->intendBack(0, c.nameWasFree, error)) << error;
        }
    }
    if (c.atOrigin) fixtures::writeFile(from, bytesOf(c.atOrigin));
    if (c.atDestination) fixtures::writeFile(to, bytesOf(c.atDestination));

    undo(nullptr, &error);

    EXPECT_EQ(contentAt(from),
              c.originAfter ? std::optional<std::string>(c.originAfter) : std::nullopt);
    EXPECT_EQ(contentAt(to),
              c.destinationAfter ? std::optional<std::string>(c.destinationAfter) : std::nullopt);
    EXPECT_EQ(undoSummary(journal).images, 0);
}

INSTANTIATE_TEST_SUITE_P(
    States, KilledMidStep,
    ::testing::Values(
        KilledStep{"BeforeTheMove", false, true, "image", nullptr, "image", nullptr},
        KilledStep{"AfterTheRename", false, true, nullptr, "image", "image", nullptr},
        KilledStep{"MidCopy", false, true, "image bytes", "image b", "image bytes", nullptr},
        KilledStep{"EmptyCopy", false, true, "image bytes", "", "image bytes", nullptr},
        KilledStep{"CopyDoneSourceNotYetRemoved", false, true, "image", "image", "image", nullptr},
        // Not a copy of the image: never removed.
        KilledStep{"OtherFileAppearedAtTheFreeName", false, true, "image", "other", "image",
                   "other"},
        KilledStep{"NameWasTakenBeforeTheMove", false, false, "image", "image", "image", "image"},
        KilledStep{"NameWasTakenAndTheImageRemovedSince", false, false, nullptr, "other", nullptr,
                   "other"},
        KilledStep{"UndoBeforeMovingBack", true, true, nullptr, "image", "image", nullptr},
        KilledStep{"UndoAfterMovingBack", true, true, "image", nullptr, "image", nullptr},
        KilledStep{"UndoMidCopyBack", true, true, "ima", "image", "image", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MoveJournal, ATornLastLineIsNoStep) {
    TempDir dir;
    const std::string path = dir.file("journal");
    std::string error;
    {
        auto writer = MoveJournalWriter::create(path, "/shots", "/shots/rejected", error);
        ASSERT_TRUE(writer) << error;
        ASSERT_TRUE(
            writer->intendMove(0, 0, "/shots/a b.jpg", "/shots/rejected/a b.jpg", true, error));
        writer->moved(0);
    }
    {
        std::FILE* file = std::fopen(path.c_str(), "a");
        ASSERT_TRUE(file);
        std::fputs("M 1 1 1 /shots/c.jpg /shots/rej", file);  // killed while writing
        std::fclose(file);
    }
    std::optional<MoveJournal> journal = readMoveJournal(path);
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->folder, "/shots");
    EXPECT_EQ(journal->target, "/shots/rejected");
    ASSERT_EQ(journal->entries.size(), 1u);
    EXPECT_EQ(journal->entries[0].from, "/shots/a b.jpg");
    EXPECT_EQ(journal->entries[0].step, JournalEntry::Step::Moved);

    // Steps written after the torn line still count.
    auto writer = MoveJournalWriter::reopen(path, error);
    ASSERT_TRUE(writer) << error;
    ASSERT_TRUE(writer->intendBack(0, true, error));
    writer->undone(0);
    journal = readMoveJournal(path);
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->entries[0].step, JournalEntry::Step::Undone);

    fixtures::writeFile(path, bytesOf("not a journal\n"));
    EXPECT_FALSE(readMoveJournal(path));
    EXPECT_FALSE(readMoveJournal(dir.file("missing")));
}

TEST(MoveJournal, ANewMoveStartsAFileOfItsOwn) {
    TempDir dir;
    const std::string path = dir.file("journal");
    std::string error;
    auto earlier = MoveJournalWriter::create(path, "/a", "/a/rejected", error);
    ASSERT_TRUE(earlier) << error;
    fixtures::writeFile(path + ".Ab12Cd", bytesOf("left by a kill"));
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (path + ".Ab12Cd").c_str(), old, 0), 0);
    auto later = MoveJournalWriter::create(path, "/b", "/b/rejected", error);
    ASSERT_TRUE(later) << error;
    // Another instance still moving with the earlier journal writes nothing into this one.
    ASSERT_TRUE(earlier->intendMove(0, 0, "/a/x.jpg", "/a/rejected/x.jpg", true, error));
    ASSERT_TRUE(later->intendMove(0, 0, "/b/y.jpg", "/b/rejected/y.jpg", true, error));
    earlier->failed(0);

    const std::optional<MoveJournal> journal = readMoveJournal(path);
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->folder, "/b");
    ASSERT_EQ(journal->entries.size(), 1u);
    EXPECT_EQ(journal->entries[0].from, "/b/y.jpg");
    EXPECT_EQ(journal->entries[0].step, JournalEntry::Step::Intended);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"journal"});
}

}  // namespace
