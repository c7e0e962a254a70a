/*
 * Looks in the environment first and falls back to the password database for the home folder; an
 * empty variable counts as unset.
 */
#include "platform/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace vistrel {

std::string homeFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found &&
        found->pw_dir) {
        // The text lies in the local buffer, so it must be copied into the returned string here.
        return found->pw_dir;
    }
    return {};
}

std::string xdgBaseFolder(const char* variable, const char* fallbackUnderHome) {
    const char* value = std::getenv(variable);
    if (value && value[0] == '/') return value;
    const std::string home = homeFolder();
    if (home.empty()) return {};
    return home + "/" + fallbackUnderHome;
}

}  // namespace vistrel
