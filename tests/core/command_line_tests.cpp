/*
 * Checks the way from command-line words to a folder that can be opened: parsing them into an
 * action with a path or one error line, replacing a leading tilde, and resolving a path to an
 * absolute folder. Parsing and tilde expansion are tested on text alone. Resolving runs against a
 * real temporary folder, which also becomes the current directory so that relative paths can be
 * tried.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "culling/command_line.h"
#include "fixtures/file_system.h"
#include "fixtures/image_files.h"

using namespace vistrel;

namespace {

using Action = CommandLine::Action;

TEST(ParseCommandLine, AcceptsOnePathOrOneQuestionAndRefusesTheRest) {
    struct Case {
        std::vector<std::string> args;
        Action action;
        std::string path;
        std::string errorPart;
    };
    // A lone '-' is a path, not an option, and after '--' even '--help' is one. Refused input
    // leaves the path empty, also when a path came before the fault, as in '--list /p --order'.
    const Case cases[] = {
        {{}, Action::Run, "", ""},
        {{"/photos"}, Action::Run, "/photos", ""},
        {{"shot.jpg"}, Action::Run, "shot.jpg", ""},
        {{"-"}, Action::Run, "-", ""},
        {{"--", "-odd folder"}, Action::Run, "-odd folder", ""},
        {{"--", "--help"}, Action::Run, "--help", ""},
        {{"--help"}, Action::Help, "", ""},
        {{"-h"}, Action::Help, "", ""},
        {{"--version"}, Action::Version, "", ""},
        {{"--verbose"}, Action::UsageError, "", "unknown option '--verbose'"},
        {{"-platform", "xcb"}, Action::UsageError, "", "unknown option '-platform'"},
        {{"a", "b"}, Action::UsageError, "", "more than one"},
        {{"--help", "a"}, Action::UsageError, "", "'--help' takes no other arguments"},
        {{"a", "--version"}, Action::UsageError, "", "'--version' takes no other arguments"},
        {{"--x\ny"}, Action::UsageError, "", "'--x?y'"},
        {{"--list", "/photos"}, Action::List, "/photos", ""},
        {{"--order", "capture", "--list", "--", "-p"}, Action::List, "-p", ""},
        {{"--list"}, Action::UsageError, "", "'--list' needs a folder"},
        {{"--order", "name", "/p"}, Action::UsageError, "", "'--order' goes with '--list'"},
        {{"--list", "--order", "size", "/p"}, Action::UsageError, "", "unknown order 'size'"},
        {{"--list", "/p", "--order"}, Action::UsageError, "", "'--order' needs"},
        {{"--list", "a", "b"}, Action::UsageError, "", "more than one"},
    };
    for (const Case& c : cases) {
        // Calling front() on an empty list is undefined, so the row without arguments gets a label
        // of its own.
        const std::string label = c.args.empty() ? "(none)" : c.args.front();
        const CommandLine parsed = parseCommandLine(c.args);
        EXPECT_EQ(parsed.action, c.action) << label;
        EXPECT_EQ(parsed.path, c.path) << label;
        if (c.action != Action::UsageError) continue;
        EXPECT_NE(parsed.errorText.find(c.errorPart), std::string::npos) << parsed.errorText;
        // One line that names the program and shows the usage.
        EXPECT_EQ(parsed.errorText.rfind("vistrel: ", 0), 0u) << parsed.errorText;
        EXPECT_NE(parsed.errorText.find("vistrel [FOLDER | IMAGE]"), std::string::npos);
        // The argument with a line break inside has to come out as '--x?y', so text from the user
        // cannot split the error into two lines.
        EXPECT_EQ(parsed.errorText.find('\n'), std::string::npos) << parsed.errorText;
    }
    // Searching backwards from position 0 can match only at the very start, so this tests a
    // prefix.
    EXPECT_EQ(helpText().rfind("Usage: vistrel [FOLDER | IMAGE]\n", 0), 0u);
    EXPECT_EQ(parseCommandLine({"--list", "/p"}).order, ImageOrder::Name);
    EXPECT_EQ(parseCommandLine({"--list", "--order", "capture", "/p"}).order,
              ImageOrder::CaptureTime);
}

// The tilde is replaced only when it is the whole text or a slash follows it, so '~ann/shots'
// stays as it is. A home ending in a slash must not double it: '~/shots' with '/home/ann/' becomes
// '/home/ann/shots'.
TEST(ExpandHome, ReplacesOnlyALeadingTildeOfItsOwn) {
    const struct {
        const char* text;
        const char* home;
        const char* expected;
    } cases[] = {
        {"~", "/home/ann", "/home/ann"},
        {"~/", "/home/ann", "/home/ann/"},
        {"~/shots/2024", "/home/ann", "/home/ann/shots/2024"},
        {"~/shots", "/home/ann/", "/home/ann/shots"},
        {"~ann/shots", "/home/ann", "~ann/shots"},
        {"/tmp/~/x", "/home/ann", "/tmp/~/x"},
        {"shots~", "/home/ann", "shots~"},
        {"", "/home/ann", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(expandHome(c.text, c.home), c.expected) << c.text;
}

class FolderToOpenTest : public ::testing::Test {
protected:
    // temp_ is already built when this body runs, since members are initialised before it. The
    // three bytes in a.jpg are no picture, so opening its folder must not depend on what the file
    // holds.
    FolderToOpenTest() {
        ::mkdir(temp_.file("shots").c_str(), 0755);
        fixtures::writeFile(temp_.file("shots/a.jpg"), {1, 2, 3});
    }
    fixtures::TempDir temp_{"vistrel-command-line"};
};

TEST_F(FolderToOpenTest, GivesTheAbsoluteFolderOrTheSystemsReason) {
    const std::string shots = temp_.file("shots");
    struct Case {
        std::string path;
        FileOpens file;
        bool opens;
        std::string expected;  // the folder, or a part of the error text
    };
    const Case cases[] = {
        {shots, FileOpens::Nothing, true, shots},
        {shots + "/", FileOpens::Nothing, true, shots},
        {shots + "/../shots/.", FileOpens::Nothing, true, shots},
        {shots + "/a.jpg", FileOpens::ItsFolder, true, shots},
        {"shots", FileOpens::Nothing, true, shots},  // relative to the current directory
        {"shots/a.jpg", FileOpens::ItsFolder, true, shots},
        {shots + "/a.jpg", FileOpens::Nothing, false, "Not a directory"},
        {shots + "/gone", FileOpens::Nothing, false, "No such file or directory"},
        {shots + "/gone.jpg", FileOpens::ItsFolder, false, "No such file or directory"},
        {"", FileOpens::Nothing, false, "Cannot open \"\": "},
    };
    // The relative rows mean something only while the temporary folder is the current directory,
    // so the test stops here if it cannot be entered.
    fixtures::InsideFolder inside(temp_.path());
    ASSERT_TRUE(inside.entered());
    for (const Case& c : cases) {
        // A failure must leave the caller's folder as it was; the preset word shows whether it
        // did.
        std::string folder = "unchanged";
        std::string errorText;
        EXPECT_EQ(folderToOpen(c.path, c.file, folder, errorText), c.opens) << c.path;
        if (c.opens) {
            EXPECT_EQ(folder, c.expected) << c.path;
        } else {
            EXPECT_EQ(folder, "unchanged") << c.path;
            EXPECT_EQ(errorText.rfind("Cannot open \"" + c.path + "\": ", 0), 0u) << errorText;
            // For the empty path the expected part is just the prefix, so the reason that follows
            // it is left open.
            EXPECT_NE(errorText.find(c.expected), std::string::npos) << errorText;
        }
    }
}

TEST_F(FolderToOpenTest, AFolderThatCannotBeListedIsRefused) {
    // The superuser lists any folder; the case cannot be made then.
    if (::geteuid() == 0) GTEST_SKIP() << "running as root";
    const std::string locked = temp_.file("locked");
    ::mkdir(locked.c_str(), 0755);
    ::chmod(locked.c_str(), 0);
    std::string folder;
    std::string errorText;
    // EXPECT rather than ASSERT, because the test must go on to give the folder its permissions
    // back.
    EXPECT_FALSE(folderToOpen(locked, FileOpens::Nothing, folder, errorText));
    EXPECT_NE(errorText.find("Permission denied"), std::string::npos) << errorText;
    ::chmod(locked.c_str(), 0755);
}

}  // namespace
