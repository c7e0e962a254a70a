#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace vistrel {

// Why a bounded read gave nothing.
enum class WholeFileRead { Read, CannotOpen, NotRegular, TooLarge, ReadFailed };

// Reads the regular file at path whole, never blocking: a pipe or a device at the path is refused
// without being waited on, and a file longer than maxBytes (when opened or while read) is refused.
// A symbolic link is followed. info gets the file's status as opened. errno tells the reason of
// CannotOpen and ReadFailed.
WholeFileRead readWholeFile(const std::string& path, int64_t maxBytes, std::string& text,
                            struct stat& info);

// Whether the new file is on the disk before it replaces the old one.
enum class SyncBeforeRename { No, Yes };

// Replaces the file at path by one holding bytes: a new file ("." + name + ".XXXXXX" beside it, so
// never listed as an image or sidecar) is written, given mode, optionally synced, and renamed over
// path, so a reader or a crash sees the old content or the new, whole. A link at path is replaced,
// not followed. written, when given, gets the new file's status. On failure the temporary file is
// removed and errno holds the failing step's error.
bool replaceFileAtomically(const std::string& path, std::string_view bytes, mode_t mode,
                           SyncBeforeRename sync, struct stat* written = nullptr);

}  // namespace vistrel
