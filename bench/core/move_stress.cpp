// Stress program for the move of selected images: many moves with random selections, sidecars on
// and off, names already taken at the destination and failures injected while a move runs. An
// image and the sidecars it moves with are never split. A move that fails before moving anything
// follows, and must leave the first move's undo as it was; then half the rounds undo, some with a
// moved file replaced by another at its name, which the undo must leave and report. Every file is
// accounted for by its content hash afterwards: it exists exactly once, at its source or at its
// destination (or where the test put it); nothing that was at the destination before changed;
// nothing else appeared.
//
//   move_stress [rounds] [seed]
//
// Exit code 0 when no violation was found.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "culling/selection_move.h"
#include "fixtures/file_system.h"
#include "fixtures/image_files.h"
#include "fixtures/loader_views.h"
#include "moves/undo_move.h"

namespace vistrel {}
using namespace vistrel;

namespace {

using fixtures::sameFileSystem;
using fixtures::setImmutable;

namespace fs = std::filesystem;

// The length is mixed in after the FNV-1a loop, so empty content gives the starting constant
// unchanged. Contents are told apart only by this value, from the creation of a file to the last
// check.
uint64_t hashOf(const std::vector<uint8_t>& bytes) {
    uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
    for (uint8_t byte : bytes) hash = (hash ^ byte) * 0x100000001b3ull;
    return hash ^ bytes.size();
}

uint64_t hashOfFile(const std::string& path) {
    return hashOf(fixtures::readFile(path));
}

// RemoveSource, LockSource and LockTarget are carried out by applyInjection. FileSizeLimit and
// Cancel are carried out by run itself, around and inside its loop over the job.
enum class Injection { None, RemoveSource, LockSource, LockTarget, FileSizeLimit, Cancel };

const char* nameOf(Injection injection) {
    switch (injection) {
        case Injection::None:
            return "none";
        case Injection::RemoveSource:
            return "source removed";
        case Injection::LockSource:
            return "source unmovable";
        case Injection::LockTarget:
            return "read-only destination";
        case Injection::FileSizeLimit:
            return "copy cut short";
        case Injection::Cancel:
            return "cancelled";
    }
    return "?";
}

// One file that makeFolder wrote. The destination is filled in whether or not the file is ever
// selected, and groups_ and account refer to a file by its index in originals_.
struct Original {
    std::string source;
    std::string destination;
    uint64_t hash = 0;
    // Once set, the file is expected nowhere: checkPairs skips its group, undo does not ask for it
    // back, and account reports it if it turns up again.
    bool removedByTest = false;
    std::string elsewhere;  // moved away from the destination by the test
};

// Sums over all rounds. Nine of these counters are violations that main adds up for the exit code;
// the others only describe what was exercised.
struct Totals {
    long filesBefore = 0;
    long filesAfter = 0;
    long accounted = 0;
    long removedByTest = 0;
    long overwritten = 0;
    long partial = 0;
    long corrupted = 0;
    long lost = 0;
    long duplicated = 0;
    long inconsistent = 0;
    long moves = 0;
    long movedImages = 0;
    long pairsChecked = 0;
    long pairsSplit = 0;
    long failedMovesBetween = 0;
    long undoLost = 0;
    long undos = 0;
    long replacedReported = 0;
    long undoWrong = 0;
    std::map<std::string, long> outcomes;
};

// One round: a fresh folder, one move into one target, then the accounting.
class Round {
public:
    // The generator is shared with the other rounds, so what a round does depends on the draws
    // made before it. Repeating a round means running the same seed from round 0.
    Round(std::mt19937& random, const std::string& root, const std::string& otherRoot, int number)
        : random_(random), number_(number) {
        shots_ = root + "/round-" + std::to_string(number) + "/shots";
        fs::create_directories(shots_);
        // Without a second file system the range ends at 2, so the cross-file-system target is
        // never drawn.
        const int targetKind = pick(0, otherRoot.empty() ? 2 : 3);
        if (targetKind == 0) target_ = shots_ + "/rejected";
        if (targetKind == 1) target_ = nextNumberedFolder(shots_);
        // None of these nested folders exists yet at this point.
        if (targetKind == 2) target_ = root + "/round-" + std::to_string(number) + "/out/deep/bad";
        if (targetKind == 3) target_ = otherRoot + "/round-" + std::to_string(number) + "/out";
        crossFileSystem_ = targetKind == 3;
    }

    // The order matters: the files must exist before the loader lists them, paths and groups must
    // be recorded before the move takes items out of the state, and account comes last because it
    // judges the disk after every step.
    void run(Totals& totals) {
        makeFolder();
        CullingState state;
        state.folder = shots_;
        state.target = target_;
        state.moveSidecars = pick(0, 1) == 1;
        state.loader = fixtures::openLoader(shots_);
        // The journal lies in the round's own folder, so no round sees the undo of another, and
        // under "/state/", which account leaves out of its checks.
        state.moveJournalPath =
            fs::path(shots_).parent_path().string() + "/state/last-move.journal";
        const int32_t count = state.itemCount();
        // The share of selected images varies by round. A low percentage can select nothing at
        // all, which the later steps have to allow for.
        const int percent = pick(5, 100);
        for (int32_t i = 0; i < count; ++i)
            if (pick(1, 100) <= percent) state.selection.toggle(i);
        const int32_t selectedBefore = state.selection.count();
        std::vector<std::string> listed;
        for (int32_t i = 0; i < count; ++i) listed.push_back(state.loader->item(i).path);
        // This needs the opened loader, because the names it takes are those of listed images and
        // their sidecars.
        if (pick(0, 1) == 1) takeDestinationNames(state);
        groupFiles(state);

        const std::vector<Injection> choices = {Injection::None,          Injection::RemoveSource,
                                                Injection::LockSource,    Injection::LockTarget,
                                                Injection::FileSizeLimit, Injection::Cancel};
        injection_ = choices[static_cast<size_t>(pick(0, static_cast<int>(choices.size()) - 1))];
        // The size limit acts on written data, and only a target on the other file system forces
        // the move to copy. Elsewhere the round is counted as one without a failure.
        if (injection_ == Injection::FileSizeLimit && !crossFileSystem_)
            injection_ = Injection::None;
        // The failure comes after 0 to selectedBefore - 1 removals, so at least one image is still
        // to go. With 10 selected, 0 strikes before the start and 9 strikes when one is left; with
        // none selected the max keeps the range valid.
        const int injectAfter = pick(0, std::max(0, selectedBefore - 1));

        // The job sees this variable as its clock. It advances only where this function adds to
        // it, so timing comes from the seed and not from the machine's speed.
        uint32_t now = static_cast<uint32_t>(random_());  // any start, the counter wraps
        int removed = 0;
        bool injected = false;
        // Called before the start and again after each removal; the flag lets it act once. For
        // Cancel, setting the flag is the whole effect, and the loop below reads it.
        auto inject = [&] {
            if (injected || removed < injectAfter) return;
            injected = true;
            applyInjection(state);
        };
        // The first callback is the clock and the second runs when the job has removed images from
        // the state. Both capture locals of this function by reference, so the job must not
        // outlive it.
        SelectionMove job(
            state, [&] { return now; },
            [&] {
                ++removed;
                // Each removal costs 0 to 60 milliseconds of the job's clock, so the time used up
                // within a slice varies.
                now += static_cast<uint32_t>(pick(0, 60));
                inject();
            });

        rlimit savedLimit{};
        // Only the soft limit is lowered, so the process may raise it again afterwards. It holds
        // for the whole process, including the test's own writes, until it is restored below.
        if (injection_ == Injection::FileSizeLimit) {
            getrlimit(RLIMIT_FSIZE, &savedLimit);
            rlimit lowered = savedLimit;
            // 96 KiB is 98,304 bytes: above the 9,000 that small contents reach and below the
            // 100,000 where large ones begin, so exactly the large files are too big to copy.
            lowered.rlim_cur = 96 * 1024;  // some copies fail part-way
            setrlimit(RLIMIT_FSIZE, &lowered);
        }
        inject();
        MoveJob::Status status = job.start();
        // The cap on slices turns a move that makes no progress into a reported "unfinished"
        // instead of a hang. A cancel takes effect here between two ticks; a job that already
        // ended in start() is not cancelled.
        for (int slice = 0; status == MoveJob::Status::Moving && slice < 100000; ++slice) {
            if (injection_ == Injection::Cancel && injected) {
                job.cancel();
                break;
            }
            now += MoveJob::sliceMilliseconds;
            status = job.tick();
        }
        // Read again because cancel() leaves the loop with the status of the last tick.
        status = job.status();
        // The limit and the locks must be gone before the next steps, in which the test itself
        // writes files of up to 400,000 bytes and creates entries in the target.
        if (injection_ == Injection::FileSizeLimit) setrlimit(RLIMIT_FSIZE, &savedLimit);
        unlock();

        ++totals.moves;
        totals.movedImages += job.movedImages();
        const char* statusName = status == MoveJob::Status::Finished    ? "finished"
                                 : status == MoveJob::Status::Failed    ? "failed"
                                 : status == MoveJob::Status::Cancelled ? "cancelled"
                                                                        : "unfinished";
        // The key pairs how the move ended with the failure drawn for it, as in "failed (source
        // removed)". The failure is named even when the move ended without meeting it.
        ++totals.outcomes[std::string(statusName) + " (" + nameOf(injection_) + ")"];
        if (status == MoveJob::Status::Moving || status == MoveJob::Status::Waiting)
            violation(totals.inconsistent, "move never ended");
        // The two checks look at the disk as the move left it. failBetween must come before undo,
        // since a journal harmed by the failed move would then show in the undo as well.
        checkJob(state, job, listed, removed, totals);
        checkPairs(job, totals);
        failBetween(state, totals);
        if (pick(0, 1) == 1) undo(state, totals);
        account(totals);
    }

private:
    // Both ends are included, and low must not exceed high, so callers check for empty lists
    // first.
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

    // The originals of each listed image that move together: the image, and its sidecars when
    // the option is on (a sidecar folder with everything in it). Images sharing a sidecar with
    // another image are left out: the first to move takes the shared sidecar along.
    void groupFiles(const CullingState& state) {
        // Counts how many images list each sidecar. When IMG_1000.jpg and IMG_1000.gif both list
        // IMG_1000.xmp, its count is 2 and neither image forms a group while sidecars move.
        std::map<std::string, int> uses;
        for (int32_t i = 0; i < state.itemCount(); ++i)
            for (const std::string& sidecar : state.loader->item(i).sidecars) ++uses[sidecar];
        for (int32_t i = 0; i < state.itemCount(); ++i) {
            const ThumbItem& item = state.loader->item(i);
            std::vector<std::string> paths{item.path};
            bool shared = false;
            // With the option off an image is a group of its own, and a shared sidecar no longer
            // rules it out.
            if (state.moveSidecars) {
                for (const std::string& sidecar : item.sidecars) {
                    paths.push_back(sidecar);
                    shared = shared || uses[sidecar] > 1;
                }
            }
            if (shared) continue;
            std::vector<size_t> group;
            // The second test is "starts with path and a slash", which gathers the files inside a
            // sidecar folder. The slash matters: folder IMG_1000 takes in IMG_1000/part1.bin but
            // not IMG_1000.txt.
            for (size_t o = 0; o < originals_.size(); ++o)
                for (const std::string& path : paths)
                    if (originals_[o].source == path ||
                        originals_[o].source.rfind(path + "/", 0) == 0)
                        group.push_back(o);
            groups_.push_back(group);
        }
    }

    // Asks about the entry itself without following a link, so a dangling link counts as present.
    static bool present(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

    // No image is ever apart from the sidecars it moves with, unless the move said so.
    void checkPairs(const MoveJob& job, Totals& totals) {
        // A split that the job admits is accepted. The admission is recognised by this wording, so
        // the text here and the job's message must change together.
        const bool reported = job.errorText().find("could not be put back") != std::string::npos;
        for (const std::vector<size_t>& group : groups_) {
            // One file at its source and one at its destination are enough to make a split,
            // whichever files of the group they are. A lone image found in both places is reported
            // as well.
            bool touched = false, atSource = false, atDestination = false;
            for (size_t o : group) {
                touched = touched || originals_[o].removedByTest;
                atSource = atSource || present(originals_[o].source);
                // By content: a name taken before the move holds something else.
                const std::string& destination = originals_[o].destination;
                atDestination =
                    atDestination || (fs::is_regular_file(fs::symlink_status(destination)) &&
                                      hashOfFile(destination) == originals_[o].hash);
            }
            // A group that lost a file to the test is not judged and does not enter the count of
            // checked groups.
            if (touched || group.empty()) continue;
            ++totals.pairsChecked;
            if (atSource && atDestination && !reported)
                violation(totals.pairsSplit, "split: " + originals_[group.front()].source + " (" +
                                                 job.errorText() + ")");
        }
    }

    // A move that fails on its first image (its name taken) moves nothing and keeps the undo of
    // the move before it.
    void failBetween(CullingState& state, Totals& totals) {
        const int32_t count = state.itemCount();
        if (count == 0) return;
        // Taken before the failing move, as the number of images the journal would bring back;
        // afterwards the same number must be read.
        const int before = undoSummary(state.moveJournalPath).images;
        const int32_t index = pick(0, count - 1);
        const std::string image = state.loader->item(index).path;
        const std::string destination = target_ + "/" + fs::path(image).filename().string();
        // The target may not exist yet when the first move ended before it moved anything.
        fs::create_directories(target_);
        // A name that is already taken serves as it is. Otherwise the test puts a file there and
        // records it, so that account expects it unchanged.
        if (!present(destination)) {
            std::vector<uint8_t> bytes = randomContent();
            fixtures::writeFile(destination, bytes);
            preexisting_[destination] = hashOf(bytes);
        }
        // Clears what a failed or cancelled first move left selected, so the image with the taken
        // name is the only one and the move has nothing else it could move.
        state.selection.clear();
        state.selection.toggle(index);
        uint32_t now = 0;
        // Each reading moves this clock on by 10 milliseconds, so time passes for the job without
        // a removal callback.
        SelectionMove job(state, [&] { return now += 10; });
        MoveJob::Status status = job.start();
        while (status == MoveJob::Status::Moving) status = job.tick();
        ++totals.failedMovesBetween;
        if (status != MoveJob::Status::Failed || job.movedImages() != 0)
            violation(totals.inconsistent, "a move onto a taken name did not fail");
        if (undoSummary(state.moveJournalPath).images != before)
            violation(totals.undoLost, "a failed move changed the undo");
    }

    // Undoes the move, some rounds after replacing one moved file by another at its name.
    void undo(CullingState& state, Totals& totals) {
        std::string replaced;
        if (pick(0, 1) == 1) {
            for (Original& original : originals_) {
                // Looks for a file that the move really took: not removed by the test, not one the
                // test put at that name, directly in the target and not inside a sidecar folder,
                // and present there. When none qualifies, the undo runs without a replacement.
                if (original.removedByTest || preexisting_.count(original.destination) ||
                    fs::path(original.destination).parent_path() != fs::path(target_) ||
                    !fs::is_regular_file(fs::symlink_status(original.destination)))
                    continue;
                // Beside the target, so the rename stays on one file system and the file lies in a
                // folder that account walks.
                const std::string away = fs::path(target_).parent_path().string() + "/away";
                fs::create_directories(away);
                original.elsewhere =
                    away + "/" + fs::path(original.destination).filename().string();
                fs::rename(original.destination, original.elsewhere);
                std::vector<uint8_t> bytes = randomContent();
                fixtures::writeFile(original.destination, bytes);
                // The replacement now counts as a file that was there before: account wants it
                // unchanged at this name and accepts the original at its new place.
                preexisting_[original.destination] = hashOf(bytes);
                replaced = original.destination;
                break;
            }
        }
        // The clock stands still, so no time passes for the undo between its ticks.
        UndoJob job(state.moveJournalPath, [] { return 0u; });
        UndoJob::Status status = job.start();
        while (status == UndoJob::Status::Moving) status = job.tick();
        ++totals.undos;
        // Leaving a replaced file alone is no failure: the undo must still end as finished and
        // mention the file in its reports.
        if (status != UndoJob::Status::Finished)
            violation(totals.undoWrong, "undo ended with: " + job.errorText());
        if (!replaced.empty()) {
            const std::string report =
                replaced + " is not the file that was moved: left where it is";
            // The report is compared as a whole sentence, path included, so a change of the undo's
            // wording has to be repeated here.
            if (std::find(job.reports().begin(), job.reports().end(), report) ==
                job.reports().end())
                violation(totals.undoWrong, "not reported: " + replaced);
            else
                ++totals.replacedReported;
        }
        // Everything the move took is back, but for what the test moved away.
        for (const Original& original : originals_) {
            // A file moved to "away" cannot come back. For the others only presence at the source
            // is checked; account compares contents.
            if (original.removedByTest || !original.elsewhere.empty()) continue;
            if (!present(original.source))
                violation(totals.undoWrong, "not back: " + original.source);
        }
    }

    std::vector<uint8_t> randomContent() {
        const bool large = pick(1, 8) == 1;  // larger than one copy buffer round
        std::vector<uint8_t> bytes(
            static_cast<size_t>(large ? pick(100000, 400000) : pick(0, 9000)));
        // Each 32-bit draw fills four bytes, lowest first, and the inner bound stops at the end.
        // Six bytes take two draws, of which the second gives its lower two bytes.
        for (size_t i = 0; i < bytes.size(); i += 4) {
            const uint32_t word = static_cast<uint32_t>(random_());
            for (size_t b = 0; b < 4 && i + b < bytes.size(); ++b)
                bytes[i + b] = static_cast<uint8_t>(word >> (8 * b));
        }
        return bytes;
    }

    // The hash is taken from the bytes in memory and not read back from the disk. The parent
    // folder must already exist.
    void addFile(const std::string& path, const std::string& destination) {
        std::vector<uint8_t> bytes = randomContent();
        fixtures::writeFile(path, bytes);
        originals_.push_back({path, destination, hashOf(bytes), false, {}});
    }

    void makeFolder() {
        static const char* const imageExtensions[] = {".jpg", ".png", ".tif", ".JPG", ".psd"};
        static const char* const sidecarExtensions[] = {".xmp", ".txt", ".CR2", ".json"};
        const int images = pick(20, 140);
        for (int i = 0; i < images; ++i) {
            const std::string base = "IMG_" + std::to_string(1000 + i);
            const std::string image = base + imageExtensions[pick(0, 4)];
            addFile(shots_ + "/" + image, target_ + "/" + image);
            // ".gif" is not among the extensions above, so the second image never takes the name
            // of the first.
            if (pick(1, 20) == 1) {  // a second image of the same base name shares the sidecars
                addFile(shots_ + "/" + base + ".gif", target_ + "/" + base + ".gif");
            }
            const int sidecars = pick(0, 3);
            // The count takes extensions from the front of the list: two sidecars are always .xmp
            // and .txt.
            for (int s = 0; s < sidecars; ++s) {
                const std::string name = base + sidecarExtensions[s];
                addFile(shots_ + "/" + name, target_ + "/" + name);
            }
            if (pick(1, 10) == 1) {  // a sidecar folder moves whole
                fs::create_directory(shots_ + "/" + base);
                for (int f = pick(1, 3); f > 0; --f) {
                    const std::string inner = base + "/part" + std::to_string(f) + ".bin";
                    // The inner path is kept in the destination, so the folder is expected to
                    // arrive with its name and structure.
                    addFile(shots_ + "/" + inner, target_ + "/" + inner);
                }
            }
        }
    }

    // Names at the destination that are taken already: an image, a sidecar or a folder.
    void takeDestinationNames(const CullingState& state) {
        fs::create_directories(target_);
        const int32_t count = state.itemCount();
        // Each pass tries one name. The test of count keeps pick from getting an empty range when
        // the loader lists nothing.
        for (int n = pick(1, 3); n > 0 && count > 0; --n) {
            const ThumbItem& chosen = state.loader->item(pick(0, count - 1));
            std::string path = chosen.path;
            if (!chosen.sidecars.empty() && pick(0, 1) == 1)
                path = chosen.sidecars[static_cast<size_t>(
                    pick(0, static_cast<int>(chosen.sidecars.size()) - 1))];
            const std::string destination = target_ + "/" + fs::path(path).filename().string();
            // A name taken by an earlier pass is skipped without a new try, so fewer names than
            // drawn may end up taken.
            if (fs::exists(fs::symlink_status(destination))) continue;
            // One time in four the name is taken by a folder. Its inner file is what gets
            // recorded, because account looks at regular files only.
            if (pick(0, 3) == 0) {
                fs::create_directory(destination);
                const std::string inner = destination + "/kept.bin";
                std::vector<uint8_t> bytes = randomContent();
                fixtures::writeFile(inner, bytes);
                preexisting_[inner] = hashOf(bytes);
            } else {
                std::vector<uint8_t> bytes = randomContent();
                fixtures::writeFile(destination, bytes);
                preexisting_[destination] = hashOf(bytes);
            }
        }
    }

    // A selected image that has not moved yet, or -1.
    int32_t someSelected(const CullingState& state) {
        const int32_t count = state.itemCount();
        if (state.selection.count() == 0) return -1;
        std::vector<int32_t> indices;
        // Moved images have left the state, so the indices still selected belong to images waiting
        // to move.
        for (int32_t i = 0; i < count; ++i)
            if (state.selection.contains(i)) indices.push_back(i);
        return indices[static_cast<size_t>(pick(0, static_cast<int>(indices.size()) - 1))];
    }

    void applyInjection(const CullingState& state) {
        const int32_t index = someSelected(state);
        switch (injection_) {
            case Injection::RemoveSource:
                if (index < 0) break;
                // Only the image is deleted; its sidecars stay behind and account still expects to
                // find them. The mark must go with the deletion, or the file would be reported as
                // lost.
                for (Original& original : originals_) {
                    if (original.source == state.loader->item(index).path) {
                        unlink(original.source.c_str());
                        original.removedByTest = true;
                    }
                }
                break;
            case Injection::LockSource:
                if (index < 0) break;
                lock(state.loader->item(index).path, shots_);
                break;
            case Injection::LockTarget:
                // The folder has to exist before it can be locked, and the move may not have made
                // it yet.
                fs::create_directories(target_);
                lock(target_, target_);
                break;
            default:
                break;
        }
    }

    // Makes an entry unmovable: the immutable attribute where the process may set it, otherwise
    // a folder without write permission.
    void lock(const std::string& path, const std::string& folder) {
        if (setImmutable(path, true)) {
            locked_.push_back(path);
        } else if (chmod(folder.c_str(), 0555) == 0) {
            readOnly_.push_back(folder);
        }
    }

    void unlock() {
        for (const std::string& path : locked_) setImmutable(path, false);
        for (const std::string& path : readOnly_) chmod(path.c_str(), 0755);
        locked_.clear();
        readOnly_.clear();
    }

    // Counts and prints but lets the round go on, so one run can show several violations. The
    // round number goes with the seed printed at the start.
    void violation(long& counter, const std::string& text) {
        ++counter;
        std::fprintf(stderr, "round %d: %s\n", number_, text.c_str());
    }

    // The job's view agrees with the disk: a removed item moved whole; a finished move left
    // nothing selected; the selection names existing items only.
    void checkJob(const CullingState& state, const MoveJob& job,
                  const std::vector<std::string>& listed, int removed, Totals& totals) {
        const int32_t count = state.itemCount();
        // Three counts must agree: the callbacks, the job's own progress and the shrinking of the
        // list. With 50 images listed and 42 left, the other two must both be 8.
        if (removed != job.movedImages() || static_cast<int32_t>(listed.size()) - count != removed)
            violation(totals.inconsistent, "removed items and progress disagree");
        if (job.status() == MoveJob::Status::Finished && state.selection.count() != 0)
            violation(totals.inconsistent, "finished with images still selected");
        // Probes eight indices past the end, where a selection not adjusted to the shorter list
        // would show.
        for (int32_t i = count; i < count + 8; ++i)
            if (state.selection.contains(i))
                violation(totals.inconsistent, "selection past the end");
        std::set<std::string> remaining;
        for (int32_t i = 0; i < count; ++i) remaining.insert(state.loader->item(i).path);
        // A path that left the list must be gone from the source and present under its name in the
        // target.
        for (const std::string& path : listed) {
            if (remaining.count(path)) continue;
            const std::string destination = target_ + "/" + fs::path(path).filename().string();
            if (fs::exists(fs::symlink_status(path)) ||
                !fs::exists(fs::symlink_status(destination)))
                violation(totals.inconsistent, "removed item did not move: " + path);
        }
    }

    void account(Totals& totals) {
        // Several paths may lead to the same original: its source, its destination and the place
        // the test moved it to. Finding it at exactly one of them is right.
        std::map<std::string, size_t> expected;  // path -> index into originals_
        for (size_t i = 0; i < originals_.size(); ++i) {
            expected[originals_[i].source] = i;
            if (!originals_[i].elsewhere.empty()) expected[originals_[i].elsewhere] = i;
            // At a name the test has taken, the content is not the original's, so that path is
            // judged by preexisting_ instead.
            if (!preexisting_.count(originals_[i].destination))
                expected[originals_[i].destination] = i;
        }
        std::vector<int> seen(originals_.size(), 0);
        const std::string roundFolder = fs::path(shots_).parent_path().string();
        std::vector<std::string> folders = {roundFolder};
        // A target on the other file system lies outside the round's folder and needs a walk of
        // its own.
        if (crossFileSystem_) folders.push_back(fs::path(target_).parent_path().string());
        for (const std::string& folder : folders) {
            for (const auto& entry : fs::recursive_directory_iterator(folder)) {
                if (!entry.is_regular_file()) continue;
                const std::string path = entry.path().string();
                // Counted before the journal is skipped, so the number of files after can exceed
                // the number before in a run without violations.
                ++totals.filesAfter;
                const uint64_t hash = hashOfFile(path);
                if (path.find("/state/") != std::string::npos) continue;  // the journal
                if (auto kept = preexisting_.find(path); kept != preexisting_.end()) {
                    if (kept->second != hash) violation(totals.overwritten, "overwritten: " + path);
                    continue;
                }
                auto found = expected.find(path);
                if (found == expected.end()) {
                    violation(totals.partial, "unexpected file: " + path);
                    continue;
                }
                // A file with the wrong content is not counted as seen. Unless a good copy exists
                // elsewhere, its original is reported as lost too.
                if (originals_[found->second].hash != hash) {
                    violation(totals.corrupted, "content changed: " + path);
                    continue;
                }
                ++seen[found->second];
            }
        }
        // This includes files the test added after the move, in failBetween and undo, since they
        // are recorded in preexisting_ as well.
        totals.filesBefore += static_cast<long>(originals_.size() + preexisting_.size());
        for (size_t i = 0; i < originals_.size(); ++i) {
            const Original& original = originals_[i];
            if (original.removedByTest) {
                ++totals.removedByTest;
                if (seen[i] != 0)
                    violation(totals.duplicated, "removed file came back: " + original.source);
                continue;
            }
            if (seen[i] == 1) ++totals.accounted;
            if (seen[i] == 0) violation(totals.lost, "lost: " + original.source);
            if (seen[i] > 1) violation(totals.duplicated, "twice: " + original.source);
        }
        // These are added in full; one whose content changed has already been counted as
        // overwritten.
        totals.accounted += static_cast<long>(preexisting_.size());
    }

    std::mt19937& random_;
    int number_;
    std::string shots_;
    std::string target_;
    bool crossFileSystem_ = false;
    Injection injection_ = Injection::None;
    std::vector<Original> originals_;
    // Path to content hash of the files the test itself put in or under the target. It takes
    // precedence over originals_ for the same path.
    std::map<std::string, uint64_t> preexisting_;
    // Holds indices into originals_, which stay valid because files are added there only by
    // makeFolder, before the groups are formed.
    std::vector<std::vector<size_t>> groups_;
    std::vector<std::string> locked_;
    std::vector<std::string> readOnly_;
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 40;
    const unsigned seed = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10))
                                   : std::random_device{}();
    std::signal(SIGXFSZ, SIG_IGN);  // a write past the size limit fails instead of killing us
    std::mt19937 random(seed);

    fixtures::TempDir root("vistrel-move-stress");
    std::string otherRoot;
    {
        // mkdtemp writes the real name into the string. The folder is of use only when it is on
        // another file system than the temporary root; otherwise it is removed and otherRoot stays
        // empty.
        std::string pattern = "/dev/shm/vistrel-move-stress-XXXXXX";
        if (mkdtemp(pattern.data())) {
            if (sameFileSystem(root.path(), pattern))
                fs::remove(pattern);
            else
                otherRoot = pattern;
        }
    }
    std::printf("seed %u, %d rounds, cross-file-system target: %s\n", seed, rounds,
                otherRoot.empty() ? "none" : otherRoot.c_str());

    Totals totals;
    // All rounds draw from the one generator, so a rerun with the printed seed has to include the
    // rounds before the one of interest.
    for (int number = 0; number < rounds; ++number) {
        Round round(random, root.path(), otherRoot, number);
        round.run(totals);
    }
    if (!otherRoot.empty()) {
        std::error_code ignored;
        fs::remove_all(otherRoot, ignored);
    }

    std::printf("moves %ld, images moved %ld\n", totals.moves, totals.movedImages);
    for (const auto& [outcome, count] : totals.outcomes)
        std::printf("  %-40s %ld\n", outcome.c_str(), count);
    std::printf("files before %ld, after %ld, removed by the test %ld\n", totals.filesBefore,
                totals.filesAfter, totals.removedByTest);
    // Without violations the two figures are equal: each original not removed by the test is seen
    // once, and every file placed by the test is added to both.
    std::printf("hashes accounted for %ld of %ld\n", totals.accounted,
                totals.filesBefore - totals.removedByTest);
    std::printf(
        "overwritten %ld, partial %ld, corrupted %ld, lost %ld, duplicated %ld, inconsistent %ld\n",
        totals.overwritten, totals.partial, totals.corrupted, totals.lost, totals.duplicated,
        totals.inconsistent);
    std::printf("image groups checked %ld, split %ld; failed moves between %ld, undo lost %ld\n",
                totals.pairsChecked, totals.pairsSplit, totals.failedMovesBetween, totals.undoLost);
    std::printf("undos %ld, replaced files left and reported %ld, undo faults %ld\n", totals.undos,
                totals.replacedReported, totals.undoWrong);
    // Moves that failed or were cancelled are not violations in themselves; they are expected
    // outcomes and appear only in the list above.
    const long violations = totals.overwritten + totals.partial + totals.corrupted + totals.lost +
                            totals.duplicated + totals.inconsistent + totals.pairsSplit +
                            totals.undoLost + totals.undoWrong;
    std::printf("%s\n", violations == 0 ? "no violation" : "VIOLATIONS FOUND");
    return violations == 0 ? 0 : 1;
}
