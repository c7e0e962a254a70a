#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "metadata/capture_order.h"

namespace vistrel {

// What the program was asked to do by its arguments:
// vistrel [FOLDER | IMAGE] | --list [--order name|capture] FOLDER | --help | --version.
struct CommandLine {
    enum class Action { Run, List, Help, Version, UsageError };
    Action action = Action::Run;
    std::string path;  // Run: the folder or image given, empty for none; List: the folder
    ImageOrder order = ImageOrder::Name;  // List: the order of the lines
    std::string errorText;                // UsageError: one line, without a line break
};

// args are the arguments after the program's name. "--" ends the options, so a path that starts
// with "-" can be given after it.
CommandLine parseCommandLine(const std::vector<std::string>& args);
// The answer to --help, several lines ending with a line break.
std::string helpText();

// A leading "~" or "~/" is the home folder; anything else is returned as it is.
std::string expandHome(std::string_view text, std::string_view home);

// What a folder or file path given by the user opens: its absolute form when it names a folder
// that can be listed; when a file opens its folder (as a dropped image does), the folder the file
// lies in. Fails with "Cannot open "PATH": " and the system's reason.
enum class FileOpens { ItsFolder, Nothing };
bool folderToOpen(std::string_view path, FileOpens file, std::string& folder,
                  std::string& errorText);

}  // namespace vistrel
