/*
 * Turns program arguments into a CommandLine, and a path into the absolute path of a folder that
 * can be listed. parseCommandLine and expandHome work on strings alone, while folderToOpen asks
 * the file system. Parsing runs left to right and stops at the first mistake, which usageError
 * packs into a result of its own. The functions share no state, and failures come back as text for
 * the caller to show.
 */
#include "culling/command_line.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/error_text.h"
#include "platform/full_path.h"

namespace vistrel {

namespace {

constexpr const char* usageLine =
    "usage: vistrel [FOLDER | IMAGE] | --list [--order name|capture] FOLDER | --help | --version";

// Starts from a fresh CommandLine, so a path or order parsed before the mistake doesn't reach the
// caller.
CommandLine usageError(const std::string& what) {
    CommandLine result;
    result.action = CommandLine::Action::UsageError;
    result.errorText = "vistrel: " + what + " (" + usageLine + ")";
    return result;
}

// Control characters would break the error line in two.
std::string printable(std::string_view text) {
    std::string result;
    // Without the cast, a signed char would make the bytes of UTF-8 letters negative, and each
    // would turn into '?'.
    for (const char c : text) result += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    return result;
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& args) {
    CommandLine result;
    bool havePath = false;
    bool optionsEnded = false;
    bool orderGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Only the first "--" is swallowed; a second one is taken as the path.
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && arg == "--list") {
            if (result.action == CommandLine::Action::List)
                return usageError("'--list' given twice");
            result.action = CommandLine::Action::List;
            continue;
        }
        if (!optionsEnded && arg == "--order") {
            if (orderGiven) return usageError("'--order' given twice");
            if (i + 1 == args.size()) return usageError("'--order' needs 'name' or 'capture'");
            // Moves i past the value so that the loop doesn't read it again as a path. Whatever
            // follows is the value, even an option: "--order --list" fails with unknown order
            // '--list'.
            const std::string& value = args[++i];
            if (value == "name")
                result.order = ImageOrder::Name;
            else if (value == "capture")
                result.order = ImageOrder::CaptureTime;
            else
                return usageError("unknown order '" + printable(value) + "'");
            orderGiven = true;
            continue;
        }
        // A lone "-" and an empty argument fail this test and count as paths.
        if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            if (args.size() == 1 && (arg == "--help" || arg == "-h")) {
                result.action = CommandLine::Action::Help;
                return result;
            }
            if (args.size() == 1 && arg == "--version") {
                result.action = CommandLine::Action::Version;
                return result;
            }
            if (arg == "--help" || arg == "-h" || arg == "--version")
                return usageError("'" + arg + "' takes no other arguments");
            return usageError("unknown option '" + printable(arg) + "'");
        }
        // A flag rather than a test for an empty path, since an empty argument also fills the one
        // place.
        if (havePath) return usageError("more than one folder or image given");
        result.path = arg;
        havePath = true;
    }
    // Checked after the loop because '--order' may come before '--list'.
    if (orderGiven && result.action != CommandLine::Action::List)
        return usageError("'--order' goes with '--list'");
    if (result.action == CommandLine::Action::List && !havePath)
        return usageError("'--list' needs a folder");
    return result;
}

std::string helpText() {
    return "Usage: vistrel [FOLDER | IMAGE]\n"
           "Shows every image of FOLDER (or of the folder IMAGE lies in) as a tile in a grid;\n"
           "marked images move into a sub-folder with one command. Nothing is deleted.\n"
           "\n"
           "\n"
           "  --list [--order name|capture] FOLDER\n"
           "             print one tab-separated line per image of FOLDER (name, capture time,\n"
           "             rating, colour label) after a header line, in name or capture order,\n"
           "             without opening a window\n"
           "  --help     show this help and exit\n"
           "  --version  show the version and exit\n"
           "  --         ends the options: a path that starts with '-' may follow\n";
}

std::string expandHome(std::string_view text, std::string_view home) {
    if (text == "~") return std::string(home);
    if (text.substr(0, 2) == "~/") {
        std::string result(home);
        // The rest of text keeps its slash: home "/home/a/" and "~/pics" give "/home/a/pics", and
        // home "/" gives "/pics". Forms such as "~bob/pics" are returned unchanged.
        if (!result.empty() && result.back() == '/') result.pop_back();
        result.append(text.substr(1));
        return result;
    }
    return std::string(text);
}

// Sets folder only on success and errorText only on failure; the other is left as it was.
bool folderToOpen(std::string_view path, FileOpens file, std::string& folder,
                  std::string& errorText) {
    const std::string shown(path);
    auto fail = [&](const std::string& reason) {
        errorText = "Cannot open \"" + shown + "\": " + reason;
        return false;
    };
    std::string absolute;
    std::string reason;
    if (!fullPath(path, absolute, reason)) return fail(reason);
    struct stat info {};
    // stat follows symbolic links, so a link to a folder opens as a folder.
    if (::stat(absolute.c_str(), &info) != 0) return fail(systemErrorText());
    if (!S_ISDIR(info.st_mode)) {
        if (file == FileOpens::Nothing) return fail(errorTextFor(ENOTDIR));
        const size_t slash = absolute.find_last_of('/');
        // For "/a.jpg" the slash is at 0 and the cut would leave an empty string, hence "/";
        // "/pics/a.jpg" becomes "/pics".
        absolute = slash == 0 ? "/" : absolute.substr(0, slash);
    }
    // A folder that cannot be listed would open as an empty grid and look like a folder
    // without images.
    DIR* listing = ::opendir(absolute.c_str());
    if (listing == nullptr) return fail(systemErrorText());
    ::closedir(listing);
    folder = absolute;
    return true;
}

}  // namespace vistrel
