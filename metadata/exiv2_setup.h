#pragma once

namespace vistrel {

// Prepares Exiv2 once per process before any thread uses it: its XMP toolkit (whose namespace
// table is then guarded by a lock of ours), HEIF and other ISO media files, and no log lines on
// stderr (every failure reaches the caller as a text instead). Safe to call from any thread.
void prepareExiv2();

}  // namespace vistrel
