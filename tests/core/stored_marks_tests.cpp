#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "culling/folder_opening.h"
#include "culling/folder_undo.h"
#include "culling/selection_move.h"
#include "culling/stored_marks.h"
#include "fixtures/image_files.h"
#include "fixtures/loader_views.h"

using namespace vistrel;

namespace {

using fixtures::TempDir;

std::vector<uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// Folders of shots whose files hold their own names, and a marks folder of their own: nothing is
// written where the user keeps state.
class StoredMarksTest : public ::testing::Test {
public:
    std::string folder(const std::string& name) const { return dir.file(name); }
    void makeShots(const std::string& name, const std::vector<std::string>& files) {
        mkdir(folder(name).c_str(), 0755);
        for (const std::string& file : files)
            fixtures::writeFile(folder(name) + "/" + file, bytesOf(file));
    }

    // A session that opens the folder, as after a start of the program.
    CullingState session(const std::string& name) const {
        CullingState state;
        state.marksFolder = marks;
        state.moveJournalPath = dir.file("journal");
        openFolder(state, folder(name));
        return state;
    }
    static std::vector<std::string> markedNames(const CullingState& state) {
        std::vector<std::string> names;
        for (int32_t i = 0; i < state.itemCount(); ++i)
            if (state.selection.contains(i)) names.push_back(state.loader->item(i).name);
        return names;
    }
    std::vector<std::string> marksFiles() const {
        std::vector<std::string> names;
        if (!std::filesystem::exists(marks)) return names;
        for (const auto& entry : std::filesystem::directory_iterator(marks))
            names.push_back(entry.path().filename().string());
        return names;
    }

    TempDir dir;
    std::string marks = dir.file("state/marks");
};

TEST_F(StoredMarksTest, MarksComeBackAfterARestartForTheFilesStillThere) {
    makeShots("shots", {"a.jpg", "b.jpg", "c.jpg", "d.jpg"});
    makeShots("other", {"a.jpg", "b.jpg"});
    {
        CullingState first = session("shots");
        EXPECT_EQ(first.selection.count(), 0) << "a folder never opened opens unmarked";
        first.selection.toggle(1);
        first.selection.toggle(3);
        // Another folder, with the same names, opened in the same session: unmarked.
        openFolder(first, folder("other"));
        EXPECT_EQ(first.selection.count(), 0);
        openFolder(first, folder("shots"));
        EXPECT_EQ(markedNames(first), (std::vector<std::string>{"b.jpg", "d.jpg"}));
        first.selection.toggle(0);
        storeMarks(first);  // the program's end
    }
    EXPECT_EQ(marksFiles().size(), 1u) << "no marks, no file; no temporary file left";

    EXPECT_EQ(markedNames(session("shots")), (std::vector<std::string>{"a.jpg", "b.jpg", "d.jpg"}));

    // Files gone meanwhile are dropped, files new meanwhile are unmarked.
    ASSERT_EQ(unlink((folder("shots") + "/b.jpg").c_str()), 0);
    ASSERT_EQ(unlink((folder("shots") + "/d.jpg").c_str()), 0);
    fixtures::writeFile(folder("shots") + "/e.jpg", bytesOf("e.jpg"));
    CullingState later = session("shots");
    EXPECT_EQ(markedNames(later), std::vector<std::string>{"a.jpg"});
    later.selection.clear();
    storeMarks(later);
    EXPECT_TRUE(marksFiles().empty());
    EXPECT_EQ(session("shots").selection.count(), 0);
}

// A marks file is input from outside: whatever it holds, the folder opens unmarked, nothing
// crashes, and the next store replaces it.
TEST_F(StoredMarksTest, ADamagedOrForeignMarksFileIsIgnored) {
    makeShots("shots", {"a.jpg", "b.jpg"});
    const std::string path = storedMarksPath(marks, folder("shots"));
    ASSERT_FALSE(path.empty());
    const std::string header = "Vistrel marks 1\n";
    const std::string key = folder("shots") + std::string(1, '\0');
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const auto write = [&](const std::string& bytes) { fixtures::writeFile(path, bytesOf(bytes)); };
    const std::vector<Case> cases = {
        {"garbage", [&] { write("\x89garbage\0a.jpg\0"); }},
        {"header only", [&] { write(header); }},
        {"another folder's", [&] { write(header + folder("elsewhere") + '\0' + "a.jpg" + '\0'); }},
        {"cut short", [&] { write(header + key + "a.jpg"); }},
        {"a name with a slash", [&] { write(header + key + "a.jpg" + '\0' + "../b.jpg" + '\0'); }},
        {"an empty name", [&] { write(header + key + "a.jpg" + '\0' + '\0'); }},
        {"huge",
         [&] {
             write(header + key + "a.jpg" + '\0');
             ASSERT_EQ(truncate(path.c_str(), off_t(1) << 30), 0);
         }},
        {"a folder", [&] { ASSERT_EQ(mkdir(path.c_str(), 0755), 0); }},
        {"a pipe", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
        {"a link",
         [&] {
             fixtures::writeFile(dir.file("real"), bytesOf(header + key + "a.jpg" + '\0'));
             ASSERT_EQ(symlink(dir.file("real").c_str(), path.c_str()), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(marks);
        std::filesystem::create_directories(marks);
        c.make();
        CullingState state = session("shots");
        EXPECT_EQ(state.selection.count(), 0);
        state.selection.toggle(1);
        storeMarks(state);
        if (!std::filesystem::is_directory(path)) {
            EXPECT_EQ(markedNames(session("shots")), std::vector<std::string>{"b.jpg"});
        }
    }
    // The well-formed file the cases are made from is read.
    write(header + key + "a.jpg" + '\0');
    EXPECT_EQ(markedNames(session("shots")), std::vector<std::string>{"a.jpg"});
}

// Marks follow moves: the images moved away are no longer marked in their folder, even when a
// file of the same name turns up there; the undo brings them back marked, and that is kept too.
TEST_F(StoredMarksTest, MovedImagesLeaveTheirFoldersMarksAndTheUndoBringsThemBack) {
    makeShots("shots", {"a.jpg", "b.jpg", "c.jpg"});
    {
        CullingState state = session("shots");
        state.target = folder("rejected");
        state.selection.toggle(0);
        state.selection.toggle(2);
        storeMarks(state);
        uint32_t now = 0;
        SelectionMove job(state, [&] { return now += 200; });
        ASSERT_EQ(job.start(), MoveJob::Status::Moving);
        while (job.tick() == MoveJob::Status::Moving) {
        }
        ASSERT_EQ(job.status(), MoveJob::Status::Finished) << job.errorText();
    }
    fixtures::writeFile(folder("shots") + "/a.jpg", bytesOf("another a"));
    EXPECT_EQ(session("shots").selection.count(), 0);
    ASSERT_EQ(unlink((folder("shots") + "/a.jpg").c_str()), 0);
    {
        CullingState state = session("shots");
        FolderUndo undo(state, [] { return 0u; });
        ASSERT_EQ(undo.start(), UndoJob::Status::Moving);
        while (undo.tick() == UndoJob::Status::Moving) {
        }
        undo.finish();
        EXPECT_EQ(markedNames(state), (std::vector<std::string>{"a.jpg", "c.jpg"}));
    }
    EXPECT_EQ(markedNames(session("shots")), (std::vector<std::string>{"a.jpg", "c.jpg"}));
}

}  // namespace
