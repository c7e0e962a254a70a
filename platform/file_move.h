#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vistrel {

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

// The route for file systems whose rename cannot refuse to replace: a file gets a second name
// (which never replaces) and then loses the first, or is copied where hard links are unavailable.
// A folder has no such safe way and fails with the text for renameError, the rename's own error.
bool moveByLink(const std::string& from, const std::string& to, int renameError,
                std::string& errorText, const CopyProgress& progress = {});

// The failure text of a move whose source changed while it was copied to "to".
std::string sourceChangedText(const std::string& to);

}  // namespace vistrel
