#pragma once

#include <string>

namespace vistrel {

// The C library's text for the calling thread's errno, e.g. "No such file or directory".
std::string runtimeErrorText();
// The system's text for the calling thread's last error; on this platform the same errno text.
std::string systemErrorText();
// The text for an explicit error number.
std::string errorTextFor(int errorNumber);
// A library's narrow text as UTF-8: valid UTF-8 is kept, every stray byte becomes the character of
// the same value; at most 1023 characters, up to the first zero byte.
std::string widenText(const char* text);

}  // namespace vistrel
