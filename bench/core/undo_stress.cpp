// Stress program for the undo of a move: a child process moves hundreds of files (sidecars
// included, most rounds onto another file system so that files are copied) and is killed with
// SIGKILL at a random moment; some rounds kill the first undo too, and some put a new file at an
// old name before undoing. Some rounds then try a move that fails on a taken name (the journal
// must stay as it was), feed the undo an edited journal (it must move nothing), or replace a moved
// file by another at its name (the undo must leave that file and report it); a move killed mid-copy
// may see its unfinished copy deleted and a new file saved at that name, most often on the same
// inode (the undo must leave the new file and report it). Then the undo runs
// to its end, and every file is accounted for by its content hash: each original is back at its
// own name exactly once, every file that was at the destination before is untouched, and nothing
// else is left anywhere.
//
//   undo_stress [rounds] [seed] [images]
//
// Exit code 0 when no violation was found. A round with a violation prints the journal as each kill
// left it and the steps it left without outcome, so that the failure can be replayed.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "culling/selection_move.h"
#include "fixtures/file_system.h"
#include "fixtures/image_files.h"
#include "fixtures/loader_views.h"
#include "moves/move_journal.h"
#include "moves/undo_move.h"
#include "platform/file_move.h"

namespace vistrel {}
using namespace vistrel;

namespace {

namespace fs = std::filesystem;

uint64_t hashOf(const std::vector<uint8_t>& bytes) {
    uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
    for (uint8_t byte : bytes) hash = (hash ^ byte) * 0x100000001b3ull;
    return hash ^ bytes.size();
}

// Every regular file below folder, by path.
std::map<std::string, uint64_t> hashesBelow(const std::string& folder) {
    std::map<std::string, uint64_t> hashes;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file())
            hashes[it->path().string()] = hashOf(fixtures::readFile(it->path()));
    }
    return hashes;
}

void sleepMicroseconds(long microseconds) {
    const struct timespec pause { microseconds / 1000000, (microseconds % 1000000) * 1000 };
    nanosleep(&pause, nullptr);
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

uint32_t tickCount() {
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Runs work in a child process and kills it after delay microseconds (never when negative), or
// as soon as aim() holds. True when the child was killed before it ended by itself.
template <typename Work>
bool runAndKill(Work work, long delay, const std::function<bool()>& aim = {}) {
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        std::exit(2);
    }
    if (pid == 0) {
        work();
        _exit(0);
    }
    int status = 0;
    if (aim) {
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (aim()) {
                kill(pid, SIGKILL);
                break;
            }
            sleepMicroseconds(100);
        }
    } else if (delay >= 0) {
        sleepMicroseconds(delay);
        kill(pid, SIGKILL);
    }
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

void moveEverything(const std::string& folder, const std::string& target,
                    const std::string& journal) {
    CullingState state;
    state.folder = folder;
    state.target = target;
    state.moveSidecars = true;
    state.moveJournalPath = journal;
    state.loader = fixtures::openLoader(folder);
    state.selection.selectAll(state.itemCount());
    SelectionMove job(state, tickCount);
    if (job.start() != MoveJob::Status::Moving) return;
    while (job.tick() == MoveJob::Status::Moving) {
    }
}

UndoJob::Status undoAll(const std::string& journal, std::string& errorText,
                        std::vector<std::string>* reports = nullptr) {
    UndoJob job(journal, tickCount);
    if (job.start() == UndoJob::Status::Moving) {
        while (job.tick() == UndoJob::Status::Moving) {
        }
    }
    errorText = job.errorText();
    if (reports) *reports = job.reports();
    return job.status();
}

std::vector<uint8_t> bytesAt(const std::string& path) {
    std::error_code error;
    return fs::exists(path, error) ? fixtures::readFile(path) : std::vector<uint8_t>{};
}

struct Totals {
    long rounds = 0;
    long files = 0;
    long movesKilled = 0;
    long killedMidStep = 0;  // the journal's last step had no outcome
    long killedMidCopy = 0;  // ... and it was a copy: the destination made, the source not gone
    long undosKilled = 0;
    long collisionsReported = 0;
    long failedMovesBetween = 0;
    long editedJournalsRefused = 0;
    long replacedReported = 0;
    long userFilesAtCopies = 0;
    long leftAndReported = 0;  // a file the undo could not prove its own, left and reported
    long violations = 0;
};

class Round {
public:
    Round(std::mt19937& random, const std::string& root, const std::string& otherRoot, int number,
          int images)
        : random_(random), images_(images) {
        const std::string base = root + "/round-" + std::to_string(number);
        const std::string other = otherRoot + "/round-" + std::to_string(number);
        journal_ = base + "/state/last-move.journal";
        crossFileSystem_ = !otherRoot.empty() && pick(0, 3) != 0;
        // Across file systems either way: onto the disk, every copy waits for its sync there.
        const bool fromMemory = crossFileSystem_ && pick(0, 1) == 0;
        shots_ = (fromMemory ? other : base) + "/shots";
        target_ =
            crossFileSystem_ ? (fromMemory ? base : other) + "/rejected" : shots_ + "/rejected";
        fs::create_directories(shots_);
        fs::create_directories(target_);
    }

    bool crossFileSystem() const { return crossFileSystem_; }

    // moveSeconds: how long a whole move of this kind took, to spread the kill over; 0: no kill.
    // Gives how long this round's move ran.
    double run(Totals& totals, double moveSeconds) {
        makeFolder();
        const std::map<std::string, uint64_t> before = snapshot();
        totals.files += static_cast<long>(before.size());

        const auto start = std::chrono::steady_clock::now();
        const long killAt =
            moveSeconds > 0 ? static_cast<long>(pick(0, 1000) * moveSeconds * 1000) : -1;
        // Some rounds aim at a copy under way: a large file half there at the destination.
        std::function<bool()> aim;
        if (crossFileSystem_ && moveSeconds > 0 && pick(0, 1) == 0) {
            aim = [this, skip = pick(0, 3)]() mutable { return copyUnderWay() && skip-- == 0; };
        }
        const long violationsBefore = totals.violations;
        if (runAndKill([&] { moveEverything(shots_, target_, journal_); }, killAt, aim)) {
            ++totals.movesKilled;
            kills_.push_back(killRecord("move killed"));
        }
        const double took = secondsSince(start);
        noteKillState(totals);
        const std::string userFile = aim ? userFileAtUnfinishedCopy(totals) : std::string();

        if (pick(0, 2) == 0) {
            const long undoKillAt = static_cast<long>(pick(0, 1000) * took * 500);
            std::string ignored;
            if (runAndKill([&] { undoAll(journal_, ignored); }, undoKillAt)) {
                ++totals.undosKilled;
                kills_.push_back(killRecord("undo killed"));
            }
        }

        failBetween(totals);
        refuseEditedJournal(totals);
        const std::string replaced = replaceOne();

        // A new file at an old name: the undo must stop there and touch neither.
        std::string blocker;
        for (const auto& [path, hash] : before) {
            if (path.rfind(shots_ + "/", 0) == 0 && !fs::exists(fs::symlink_status(path)) &&
                pick(0, 1) == 0) {
                blocker = path;
                fixtures::writeFile(blocker, {'n', 'e', 'w'});
                break;
            }
        }
        std::string error;
        std::vector<std::string> reports;
        UndoJob::Status status = undoAll(journal_, error, &reports);
        if (!blocker.empty()) {
            if (status != UndoJob::Status::Failed ||
                error.find("File exists") == std::string::npos ||
                fixtures::readFile(blocker) != std::vector<uint8_t>{'n', 'e', 'w'}) {
                std::printf("round %s: blocker %s not reported (%s)\n", shots_.c_str(),
                            blocker.c_str(), error.c_str());
                ++totals.violations;
            } else {
                ++totals.collisionsReported;
            }
            fs::remove(blocker);
            std::vector<std::string> more;
            status = undoAll(journal_, error, &more);
            reports.insert(reports.end(), more.begin(), more.end());
        }
        if (!replaced.empty()) settleReplaced(replaced, reports, totals);
        if (!userFile.empty()) settleUserFile(userFile, reports, totals);
        if (status != UndoJob::Status::Finished) {
            std::printf("round %s: undo ended with %s\n", shots_.c_str(), error.c_str());
            ++totals.violations;
        }
        totals.violations += compare(before, snapshot(), reports, totals);
        ++totals.rounds;
        if (totals.violations != violationsBefore) {
            for (const std::string& kill : kills_) std::printf("%s", kill.c_str());
        }
        return took;
    }

    ~Round() {
        std::error_code ignored;
        fs::remove_all(fs::path(shots_).parent_path(), ignored);
        fs::remove_all(fs::path(target_).parent_path(), ignored);
        fs::remove_all(fs::path(journal_).parent_path().parent_path(), ignored);
    }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

    void violation(Totals& totals, const std::string& text) const {
        std::printf("round %s: %s\n", shots_.c_str(), text.c_str());
        ++totals.violations;
    }

    // Some rounds: a move whose first image's name is taken moves nothing and leaves the journal
    // of the killed move exactly as it was.
    void failBetween(Totals& totals) {
        if (pick(0, 2) != 0) return;
        std::string image;
        for (const auto& entry : fs::directory_iterator(shots_))
            if (entry.path().extension() == ".jpg") image = entry.path().filename().string();
        if (image.empty() || fs::exists(fs::symlink_status(target_ + "/" + image))) return;
        const std::vector<uint8_t> journalBefore = bytesAt(journal_);
        fixtures::writeFile(target_ + "/" + image, {'t', 'a', 'k', 'e', 'n'});
        CullingState state;
        state.folder = shots_;
        state.target = target_;
        state.moveSidecars = true;
        state.moveJournalPath = journal_;
        state.loader = fixtures::openLoader(shots_);
        for (int32_t i = 0; i < state.itemCount(); ++i)
            if (state.loader->item(i).name == image) state.selection.toggle(i);
        SelectionMove job(state, tickCount);
        MoveJob::Status status = job.start();
        while (status == MoveJob::Status::Moving) status = job.tick();
        ++totals.failedMovesBetween;
        if (status != MoveJob::Status::Failed) violation(totals, "a move onto a taken name ran");
        if (bytesAt(journal_) != journalBefore)
            violation(totals, "a failed move changed the journal");
        fs::remove(target_ + "/" + image);
    }

    // Some rounds: a journal edited to reach outside its folders makes the undo move nothing.
    void refuseEditedJournal(Totals& totals) {
        if (pick(0, 2) != 0 || !fs::exists(journal_)) return;
        const std::vector<uint8_t> original = bytesAt(journal_);
        std::vector<uint8_t> edited = original;
        const std::string line = pick(0, 1) ? "M 99999 0 ../outside 1 2 3 4 5 f\n" : "D 0 /x\n";
        edited.insert(edited.end(), line.begin(), line.end());
        fixtures::writeFile(journal_, edited);
        const std::map<std::string, uint64_t> before = snapshot();
        std::string error;
        if (undoAll(journal_, error) != UndoJob::Status::Failed ||
            error.find("is not valid") == std::string::npos)
            violation(totals, "an edited journal was not refused: " + error);
        else
            ++totals.editedJournalsRefused;
        if (snapshot() != before) violation(totals, "an edited journal moved files");
        fixtures::writeFile(journal_, original);
    }

    // Some rounds: one moved file leaves the destination and another takes its name. Gives that
    // name, or nothing.
    std::string replaceOne() {
        if (pick(0, 2) != 0) return {};
        for (const auto& entry : fs::directory_iterator(target_)) {
            const std::string name = entry.path().filename().string();
            if (!entry.is_regular_file() || fs::exists(fs::symlink_status(shots_ + "/" + name)))
                continue;
            fs::create_directories(away());
            fs::rename(entry.path(), away() + "/" + name);
            fixtures::writeFile(entry.path().string(), {'o', 't', 'h', 'e', 'r'});
            return entry.path().string();
        }
        return {};
    }

    // The replacing file stayed and was reported; the test then puts the real one back by hand.
    void settleReplaced(const std::string& replaced, const std::vector<std::string>& reports,
                        Totals& totals) {
        const std::string report = replaced + " is not the file that was moved: left where it is";
        if (std::find(reports.begin(), reports.end(), report) == reports.end())
            violation(totals, "not reported: " + replaced);
        else
            ++totals.replacedReported;
        if (bytesAt(replaced) != std::vector<uint8_t>{'o', 't', 'h', 'e', 'r'})
            violation(totals, "the replacing file was touched: " + replaced);
        const std::string name = fs::path(replaced).filename().string();
        fs::remove(replaced);
        std::string error;
        if (!moveNoReplace(away() + "/" + name, shots_ + "/" + name, error))
            violation(totals, "cannot put " + name + " back: " + error);
    }

    // The journal as a kill left it, and its steps without outcome, with what was at each name.
    std::string killRecord(const std::string& what) const {
        std::string record = "--- " + what + "; journal " + journal_ + ":\n";
        const std::vector<uint8_t> text = bytesAt(journal_);
        record.append(text.begin(), text.end());
        const std::optional<MoveJournal> journal = readMoveJournal(journal_);
        for (size_t id = 0; journal && id < journal->entries.size(); ++id) {
            const JournalEntry& entry = journal->entries[id];
            using Step = JournalEntry::Step;
            if (entry.step != Step::Intended && entry.step != Step::BackIntended) continue;
            const auto sizeAt = [](const std::string& path) {
                struct stat st;
                return lstat(path.c_str(), &st) == 0 ? std::to_string(st.st_size) : "none";
            };
            record += "killed at step " + std::to_string(id) + " (" +
                      (entry.step == Step::Intended ? "move" : "back") + ", copy " +
                      (entry.copy ? "recorded" : "not recorded") + ", back copy " +
                      (entry.backCopy ? "recorded" : "not recorded") + "): " + entry.from +
                      " size " + sizeAt(entry.from) + ", " + entry.to + " size " +
                      sizeAt(entry.to) + "\n";
        }
        return record;
    }

    // The user deletes a copy the kill left unfinished and saves a file of their own under that
    // name; on most file systems it gets the freed inode. Gives that name, or nothing.
    std::string userFileAtUnfinishedCopy(Totals& totals) {
        if (pick(0, 1) != 0) return {};
        for (const auto& [name, size] : large_) {
            const std::string copy = target_ + "/" + name;
            struct stat st;
            if (lstat(copy.c_str(), &st) != 0 || static_cast<size_t>(st.st_size) >= size ||
                !fs::exists(shots_ + "/" + name))
                continue;
            fs::remove(copy);
            fixtures::writeFile(copy, userContent);
            ++totals.userFilesAtCopies;
            return copy;
        }
        return {};
    }

    // The user's file stayed, untouched and reported; the user then takes it away.
    void settleUserFile(const std::string& path, const std::vector<std::string>& reports,
                        Totals& totals) {
        const std::string report = path + " is not the file that was moved: left where it is";
        if (std::find(reports.begin(), reports.end(), report) == reports.end())
            violation(totals, "not reported: " + path);
        if (bytesAt(path) != userContent) violation(totals, "the user's file was touched: " + path);
        fs::remove(path);
    }

    // On the destination's file system, outside what the snapshots look at.
    std::string away() const {
        return fs::path(crossFileSystem_ ? target_ : shots_).parent_path().string() + "/away";
    }

    std::vector<uint8_t> randomBytes(size_t size) {
        std::vector<uint8_t> bytes(size);
        std::mt19937_64 words(random_());
        for (size_t i = 0; i < size; i += 8) {
            const uint64_t word = words();
            std::memcpy(bytes.data() + i, &word, std::min<size_t>(8, size - i));
        }
        return bytes;
    }

    // Images with sidecars of both naming rules; one image in fifteen large enough that a copy
    // takes a while; now and then a file of the same name already waiting in the destination.
    void makeFolder() {
        for (int i = 0; i < images_; ++i) {
            const std::string base = shots_ + "/IMG_" + std::to_string(i);
            const size_t size = pick(0, 14) == 0 ? static_cast<size_t>(pick(2 << 20, 6 << 20))
                                                 : static_cast<size_t>(pick(0, 64 << 10));
            fixtures::writeFile(base + ".jpg", randomBytes(size));
            if (size > (1 << 20)) large_[fs::path(base).filename().string() + ".jpg"] = size;
            if (pick(0, 2) == 0) fixtures::writeFile(base + ".xmp", randomBytes(pick(0, 4096)));
            if (pick(0, 4) == 0) fixtures::writeFile(base + ".jpg.xmp", randomBytes(pick(0, 4096)));
        }
        if (pick(0, 3) == 0) {
            const std::string name = "/IMG_" + std::to_string(pick(images_ / 2, images_ - 1));
            fixtures::writeFile(target_ + name + ".jpg", randomBytes(100));
        }
    }

    // A large file whose copy has begun and not yet ended.
    bool copyUnderWay() const {
        for (const auto& [name, size] : large_) {
            struct stat st;
            if (lstat((target_ + "/" + name).c_str(), &st) == 0 && st.st_size > 0 &&
                static_cast<size_t>(st.st_size) < size) {
                return true;
            }
        }
        return false;
    }

    std::map<std::string, uint64_t> snapshot() const {
        std::map<std::string, uint64_t> all = hashesBelow(shots_);
        if (crossFileSystem_) all.merge(hashesBelow(target_));
        return all;
    }

    // A file left over counts only when the undo did not report it.
    long compare(const std::map<std::string, uint64_t>& before,
                 const std::map<std::string, uint64_t>& after,
                 const std::vector<std::string>& reports, Totals& totals) const {
        long violations = 0;
        for (const auto& [path, hash] : before) {
            auto found = after.find(path);
            if (found == after.end()) {
                std::printf("  lost %s\n", path.c_str());
                ++violations;
            } else if (found->second != hash) {
                std::printf("  changed %s\n", path.c_str());
                ++violations;
            }
        }
        for (const auto& [path, hash] : after) {
            if (before.count(path)) continue;
            const std::string report = path + " is not the file that was moved: left where it is";
            if (std::find(reports.begin(), reports.end(), report) != reports.end()) {
                ++totals.leftAndReported;
                continue;
            }
            std::printf("  left over %s\n", path.c_str());
            ++violations;
        }
        return violations;
    }

    void noteKillState(Totals& totals) const {
        const std::optional<MoveJournal> journal = readMoveJournal(journal_);
        if (!journal) return;
        for (const JournalEntry& entry : journal->entries) {
            if (entry.step != JournalEntry::Step::Intended) continue;
            ++totals.killedMidStep;
            struct stat from, to;
            if (lstat(entry.from.c_str(), &from) == 0 && lstat(entry.to.c_str(), &to) == 0 &&
                entry.copy)
                ++totals.killedMidCopy;
        }
    }

    std::mt19937& random_;
    int images_;
    std::string shots_;
    std::string target_;
    std::string journal_;
    bool crossFileSystem_ = false;
    std::map<std::string, size_t> large_;  // name -> size
    std::vector<std::string> kills_;       // killRecord of each kill of this round
    const std::vector<uint8_t> userContent{'t', 'h', 'e', ' ', 'u', 's', 'e', 'r', '\'', 's'};
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 40;
    const unsigned seed = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10))
                                   : std::random_device{}();
    const int images = argc > 3 ? std::atoi(argv[3]) : 300;
    std::mt19937 random(seed);

    fixtures::TempDir root("vistrel-undo-stress");
    std::string otherRoot;
    {
        std::string pattern = "/dev/shm/vistrel-undo-stress-XXXXXX";
        if (mkdtemp(pattern.data())) {
            if (fixtures::sameFileSystem(root.path(), pattern))
                fs::remove(pattern);
            else
                otherRoot = pattern;
        }
    }
    std::printf("seed %u, %d rounds of %d images, cross-file-system target: %s\n", seed, rounds,
                images, otherRoot.empty() ? "none" : otherRoot.c_str());

    Totals totals;
    // The first round of each kind (within one file system, across) is not killed: it measures
    // how long a whole move takes.
    std::map<bool, double> moveSeconds;
    for (int number = 0; number < rounds; ++number) {
        Round round(random, root.path(), otherRoot, number, images);
        const bool across = round.crossFileSystem();
        const double took = round.run(totals, moveSeconds[across]);
        if (moveSeconds[across] == 0) moveSeconds[across] = took;
    }
    if (!otherRoot.empty()) {
        std::error_code ignored;
        fs::remove_all(otherRoot, ignored);
    }

    std::printf(
        "rounds %ld, files %ld, moves killed %ld (mid-step %ld, mid-copy %ld), "
        "undos killed %ld, collisions reported %ld\n",
        totals.rounds, totals.files, totals.movesKilled, totals.killedMidStep, totals.killedMidCopy,
        totals.undosKilled, totals.collisionsReported);
    std::printf(
        "failed moves between %ld, edited journals refused %ld, replaced files left and reported "
        "%ld\n",
        totals.failedMovesBetween, totals.editedJournalsRefused, totals.replacedReported);
    std::printf(
        "user files saved at unfinished copies %ld, files not proven the move's left and "
        "reported %ld\n",
        totals.userFilesAtCopies, totals.leftAndReported);
    std::printf("%s\n", totals.violations == 0 ? "no violation" : "VIOLATIONS FOUND");
    return totals.violations == 0 ? 0 : 1;
}
