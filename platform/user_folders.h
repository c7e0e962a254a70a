#pragma once

#include <string>

namespace vistrel {

// The user's home folder: $HOME, else the password database's entry; empty when neither is known.
std::string homeFolder();

// An XDG base folder: the variable's value when it is an absolute path (a relative one is invalid
// by the base-directory rules and counts as unset), else the home folder joined with fallback.
// Empty when neither is known.
std::string xdgBaseFolder(const char* variable, const char* fallbackUnderHome);

}  // namespace vistrel
