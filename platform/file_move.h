#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct stat;

namespace vistrel {

// What names a file system entry and whether it changed: the undo moves back only the entry a
// move made. Folders match on device and inode alone (moving one rewrites its own entries).
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = -1;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;
    bool folder = false;
    bool operator==(const FileIdentity&) const = default;
};
FileIdentity identityOf(const struct stat& st);
// The identity of the entry at path, not following a link; false when nothing is there.
bool identityAt(const std::string& path, FileIdentity& identity);
// Whether the entry at path is the one identified (size and time too, for anything but a folder).
bool isSameEntry(const std::string& path, const FileIdentity& identity);

// A cheap tell of content: a digest of a regular file's size and its first and last 4 KiB, which
// tells apart two files a reused inode gives the same size and modification time. None for
// anything but a regular file that can be read.
std::optional<uint64_t> edgeDigestAt(const std::string& path);

// When the entry at path was created, where the file system keeps that; none elsewhere. A reused
// inode is born again.
struct FileBirth {
    int64_t seconds = 0;
    int64_t nanoseconds = 0;
    bool operator==(const FileBirth&) const = default;
};
std::optional<FileBirth> birthAt(const std::string& path);

// Whether the regular file at part holds nothing but a beginning of the regular file at whole:
// what an unfinished copy of whole must be. Removing such a file loses no byte.
bool isBeginningOf(const std::string& part, const std::string& whole);

// Called after each block of a copy across file systems with the bytes copied so far, so that a
// caller can act in the middle of a copy (tests and the stress program do).
using CopyProgress = std::function<void(uint64_t copiedBytes)>;

// Moves or renames a file or folder from one path to another without ever replacing anything at
// the destination. On failure returns false with the system's text in errorText and leaves the
// source where it was; nothing is left behind at the destination.
//
// Within one file system the entry is renamed atomically (folders included). Across file systems a
// file is copied into a newly created destination, synced, given the source's permissions and
// modification time, and only then is the source removed; a symbolic link is recreated. A folder
// cannot move across file systems.
//
// The source is removed only while its name still holds the entry that was copied (same device,
// inode, size and modification time). When another program replaced or changed it meanwhile, both
// the copy and the new file are kept and the move fails saying so: the one exception to "nothing is
// left behind". When the source vanished meanwhile, the finished copy is kept and the move counts
// as done.
bool moveNoReplace(const std::string& from, const std::string& to, std::string& errorText,
                   const CopyProgress& progress = {});

// What a caller learns of one move, and may veto.
struct MoveDetails {
    // A copy across file systems created its destination: called before the first byte, with the
    // new entry's identity (device and inode). False abandons the copy, removing that entry.
    std::function<bool(const FileIdentity& created)> copyStarted;
    CopyProgress progress;
    // A copy is complete and checked; its source's name goes next (tests act here).
    std::function<void()> beforeRemoval;
    FileIdentity made;  // after success: the entry now at the destination
    // After success: a writer changed the source after its last check, and the open source's
    // newer content was saved here, next to the destination. Empty otherwise.
    std::string changedCopy;
};
// Like the above, tracking what was made. After a copy the source is kept open until its name is
// gone: writes that reach it after the last check are saved as "NAME (changed during move).ext".
bool moveNoReplace(const std::string& from, const std::string& to, std::string& errorText,
                   MoveDetails& details);

// The route for file systems whose rename cannot refuse to replace: a file gets a second name
// (which never replaces) and then loses the first, or is copied where hard links are unavailable.
// A folder has no such safe way and fails with the text for renameError, the rename's own error.
bool moveByLink(const std::string& from, const std::string& to, int renameError,
                std::string& errorText, const CopyProgress& progress = {});

// The failure text of a move whose source changed while it was copied to "to".
std::string sourceChangedText(const std::string& to);

}  // namespace vistrel
