/*
 * Exercises a settings store that keeps its values in a registry export text file, together with
 * the parser and formatter beneath it. The store tests put a file on disk, open it with
 * openSettings, read or write through the typed helpers and then look at the file itself or open a
 * second store on it. Much of the code is about sharing: several stores, processes and other
 * programs' sections meet in one file, guarded by a lock file beside it. Further tests cover
 * locations that cannot be used and the default path taken from the environment. The last groups
 * feed text straight to the parser without a store.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/child_process.h"
#include "fixtures/image_files.h"
#include "settings/reg_file.h"
#include "settings/settings_store.h"

using namespace vistrel;

namespace {

namespace fs = std::filesystem;

// Tests also search the rewritten file for this exact text to find where the store's own section
// begins, so it must match the spelling the store writes.
constexpr const char* keyLine = "[HKEY_CURRENT_USER\\Software\\Korvane\\Vistrel]";

// Copies by iterator range and not as a C string, so zero bytes inside the text reach the file.
void writeText(const std::string& path, const std::string& text) {
    fixtures::writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::string readText(const std::string& path) {
    const std::vector<uint8_t> bytes = fixtures::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Gives the layout that the store itself writes for a new file: with no value lines the key is
// followed by one blank line. The last value line is passed without its line break, which is added
// here.
std::string storeText(const std::string& valueLines) {
    return std::string("Windows Registry Editor Version 5.00\n\n") + keyLine + "\n" + valueLines +
           "\n";
}

// Lays out eleven 32-bit fields, lowest byte first, which makes 44 bytes. The show command is the
// third field, so it sits at offset 8. The final resize cuts the record to 40 bytes or pads it
// with zeros to 48 for the cases that need a wrong size.
std::vector<uint8_t> placementBytes(int32_t showCmd, size_t size = 44) {
    std::vector<uint8_t> data;
    const int32_t fields[] = {44, 0, showCmd, -1, -1, -1, -1, 100, 120, 900, 700};
    for (int32_t field : fields) {
        for (int shift = 0; shift < 32; shift += 8) {
            // The cast to unsigned comes before the shift so that -1 yields four 0xff bytes
            // without shifting a negative number.
            data.push_back(static_cast<uint8_t>(static_cast<uint32_t>(field) >> shift));
        }
    }
    data.resize(size, 0);
    return data;
}

std::string hexList(const std::vector<uint8_t>& data) {
    std::string out;
    // Room for two digits, the comma and the terminating zero.
    char buffer[4];
    for (uint8_t byte : data) {
        std::snprintf(buffer, sizeof buffer, "%02x,", byte);
        out += buffer;
    }
    // Each byte brought its own comma, so the last one goes: {1, 255} becomes 01,ff. Empty data
    // has none to take away.
    if (!out.empty()) out.pop_back();
    return out;
}

class SettingsStoreTest : public ::testing::Test {
protected:
    // Must be declared ahead of path, whose initializer uses it. Each test gets a fixture object
    // of its own and so a fresh folder.
    fixtures::TempDir dir{"vistrel-settings"};
    std::string path = dir.file("Korvane/Vistrel.reg");

    // Overwrites the file on each call, which lets a loop over cases reuse one path without values
    // of the previous case leaking in.
    std::unique_ptr<SettingsStore> openWith(const std::string& valueLines) {
        fs::create_directories(dir.file("Korvane"));
        writeText(path, storeText(valueLines));
        return openSettings(path);
    }
};

TEST_F(SettingsStoreTest, FirstStartCreatesEmptyKeyAndReadsDefaults) {
    const std::string nested = dir.file("config/Korvane/Vistrel.reg");
    const auto store = openSettings(nested);
    ASSERT_TRUE(fs::is_regular_file(nested));
    // Opening alone creates the folders and the file but stores no defaults; the fallbacks below
    // come from the caller of each read.
    EXPECT_EQ(readText(nested), storeText(""));
    EXPECT_TRUE(store->usable());

    EXPECT_EQ(readDwordSetting(*store, "Columns", 2), 2);
    EXPECT_EQ(readDwordSetting(*store, "Mode", 2), 2);
    EXPECT_EQ(readDwordSetting(*store, "Pixel Zoom", 2), 2);
    EXPECT_EQ(readDwordSetting(*store, "Corner Offset", 2), 2);
    EXPECT_EQ(readDwordSetting(*store, "Move Sidecar", 0), 0);
    EXPECT_EQ(readTextSetting(*store, "Target", "rejected"), "rejected");
    EXPECT_FALSE(readWindowPos(*store).has_value());
}

// Stored numbers differ from the fallback 2, so a result of 2 shows that the stored value was
// refused or not found.
struct DwordCase {
    const char* stored;  // value lines of the key
    const char* name;
    int32_t expected;  // read with the fallback 2
};

// The type and the size must both fit, whatever the notation: hex(4) with four bytes is read like
// a dword, while the same bytes as plain hex are binary and refused. The 32 bits are taken as
// signed, so ffffffff reads as -1.
TEST_F(SettingsStoreTest, NumberIsTakenOnlyAsFourByteDword) {
    const DwordCase cases[] = {
        {"\"Columns\"=dword:00000003", "Columns", 3},
        {"\"Columns\"=\"3\"", "Columns", 2},                     // text, not a number
        {"\"Mode\"=hex(4):03,00,00,00,00,00,00,00", "Mode", 2},  // 8 bytes
        {"\"Mode\"=hex(4):03,00,00", "Mode", 2},                 // 3 bytes
        {"\"Mode\"=hex(4):03,00,00,00", "Mode", 3},              // a dword in hex form
        {"\"Mode\"=hex:03,00,00,00", "Mode", 2},                 // binary
        {"\"Move Sidecar\"=dword:00000005", "Move Sidecar", 5},  // any non-zero is true
        {"\"Columns\"=dword:0000000a", "Columns", 10},           // no range check
        {"\"Corner Offset\"=dword:ffffffff", "Corner Offset", -1},
        {"\"pixel zoom\"=dword:00000004", "Pixel Zoom", 4},  // names ignore case
        {"\"Columns\"=dword:00000001\n\"Columns\"=dword:00000004", "Columns", 4},  // later wins
        {"\"Columns\"=dword:12345678Z", "Columns", 2},  // unparsable line
        {"\"Other\"=dword:00000003", "Columns", 2},
    };
    for (const DwordCase& c : cases) {
        SCOPED_TRACE(c.stored);
        const auto store = openWith(c.stored);
        EXPECT_EQ(readDwordSetting(*store, c.name, 2), c.expected);
    }
}

// Each x is stored as one two-byte unit and the text ends in a zero unit, so 1023 of them take
// (1023 + 1) * 2 = 2048 bytes, the largest size accepted, and 1024 take 2050.
std::string repeatUnits(size_t count) {
    return std::string(count, 'x');
}

struct TextCase {
    std::string stored;
    std::string expected;  // read with the fallback "rejected"
};

// In the surrogate case the units D83D and DE37 join into one four-byte UTF-8 character, while the
// D800 after them has no partner and reads as the replacement character, EF BF BD. Text that is
// present but empty must win over the fallback.
TEST_F(SettingsStoreTest, TextIsTakenAsStoredUnitsUpTo2048Bytes) {
    const TextCase cases[] = {
        {"", "rejected"},
        {"\"Target\"=\"\"", ""},  // empty is a value, not a missing one
        {"\"Target\"=\"moved\\\\out \\\"a\\\"\"", "moved\\out \"a\""},
        {"\"Target\"=\"Ablehnung \xC3\xBC \xE5\x86\x99\xE7\x9C\x9F\"",
         "Ablehnung \xC3\xBC \xE5\x86\x99\xE7\x9C\x9F"},
        {"\"Target\"=hex(1):61,00,62,00", "ab"},             // no terminating zero
        {"\"Target\"=hex(1):61,00,62,00,63", "ab"},          // odd byte ignored
        {"\"Target\"=hex(1):61,00,00,00,62,00,00,00", "a"},  // up to the first zero
        {"\"Target\"=hex(1):3d,d8,37,de,00,d8,00,00", "\xF0\x9F\x98\xB7\xEF\xBF\xBD"},
        {"\"Target\"=dword:00000001", "rejected"},
        {"\"Target\"=hex:61,00,00,00", "rejected"},
        {"\"Target\"=\"" + repeatUnits(1023) + "\"", repeatUnits(1023)},  // 2048 bytes
        {"\"Target\"=\"" + repeatUnits(1024) + "\"", "rejected"},         // 2050 bytes
        {"\"Target\"=\"a\\b\"", "rejected"},  // unknown escape: the line is skipped
    };
    for (const TextCase& c : cases) {
        // Cut short because two of the stored lines are over a thousand characters long.
        SCOPED_TRACE(c.stored.substr(0, 60));
        const auto store = openWith(c.stored);
        EXPECT_EQ(readTextSetting(*store, "Target", "rejected"), c.expected);
    }
}

struct PlacementCase {
    const char* name;
    uint32_t type;
    std::vector<uint8_t> data;
    // Also tells the loop whether a placement is expected at all.
    std::optional<int32_t> showCmd;  // none: no placement
};

TEST_F(SettingsStoreTest, PlacementNeedsExactly44BinaryBytesAndNeverStartsMinimized) {
    const PlacementCase cases[] = {
        {"normal", regBinary, placementBytes(1), 1},
        {"minimized reads normal", regBinary, placementBytes(2), 1},
        {"maximized stays", regBinary, placementBytes(3), 3},
        {"40 bytes", regBinary, placementBytes(1, 40), std::nullopt},
        {"48 bytes", regBinary, placementBytes(1, 48), std::nullopt},
        {"not binary", regDword, placementBytes(1), std::nullopt},
    };
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.name);
        char type[16];
        // Writes the type as a number in the hex form, so one format serves all cases, including
        // the one with 44 bytes under a type that is not binary.
        std::snprintf(type, sizeof type, "hex(%x):", c.type);
        const auto store = openWith(std::string("\"WindowPos\"=") + type + hexList(c.data));
        const std::optional<WindowPlacement> placement = readWindowPos(*store);
        EXPECT_EQ(placement.has_value(), c.showCmd.has_value());
        // EXPECT does not stop the test, so a mismatch has to skip the rest of the round before
        // either optional is dereferenced.
        if (placement.has_value() != c.showCmd.has_value()) continue;
        if (!placement) continue;
        // Apart from the show command, which turns from 2 to 1 for a minimized window, all fields
        // must come through unchanged.
        WindowPlacement expected{44, 0, *c.showCmd, -1, -1, -1, -1, 100, 120, 900, 700};
        EXPECT_EQ(*placement, expected);
    }
}

TEST_F(SettingsStoreTest, WritesReadBackWithTheirTypesAndSizes) {
    auto store = openSettings(path);
    writeDwordSetting(*store, "Columns", 3);
    writeDwordSetting(*store, "Corner Offset", -7);
    writeDwordSetting(*store, "Move Sidecar", 1);
    writeTextSetting(*store, "Target", "sub/\"q\"\\x \xC3\xA9");
    // Uses negative positions and a non-zero second field, so that a sign or a field lost on the
    // way would show.
    const WindowPlacement placement{44, 2, 3, -1, -1, -8, -8, -20, 5, 1200, 800};
    writeWindowPos(*store, placement);

    // A second store on the same file sees everything: nothing waits in memory.
    const auto reopened = openSettings(path);
    EXPECT_EQ(readDwordSetting(*reopened, "Columns", 2), 3);
    EXPECT_EQ(readDwordSetting(*reopened, "Corner Offset", 2), -7);
    EXPECT_EQ(readDwordSetting(*reopened, "Move Sidecar", 0), 1);
    EXPECT_EQ(readTextSetting(*reopened, "Target", "rejected"), "sub/\"q\"\\x \xC3\xA9");
    EXPECT_EQ(readWindowPos(*reopened), placement);

    const std::optional<SettingValue> target = readRawSetting(*reopened, "Target");
    ASSERT_TRUE(target);
    EXPECT_EQ(target->type, regSz);
    // The text has 11 characters, each a single unit even though the last takes two bytes in
    // UTF-8, so 24 bytes are stored.
    EXPECT_EQ(target->data.size(), 2u * (11 + 1));  // 11 units and one zero unit
    EXPECT_EQ(readRawSetting(*reopened, "Columns"), (SettingValue{regDword, {3, 0, 0, 0}}));
    EXPECT_EQ(readRawSetting(*reopened, "WindowPos")->data.size(), 44u);

    const std::string text = readText(path);
    EXPECT_NE(text.find("\"Columns\"=dword:00000003\n"), std::string::npos) << text;
    // The sign survives as the two's complement bit pattern: -7 is written as fffffff9.
    EXPECT_NE(text.find("\"Corner Offset\"=dword:fffffff9\n"), std::string::npos) << text;
}

TEST_F(SettingsStoreTest, StoresOnOneFileDoNotOverwriteEachOther) {
    auto first = openSettings(path);
    auto second = openSettings(path);
    writeDwordSetting(*first, "Columns", 4);
    writeDwordSetting(*second, "Mode", 1);
    // Both stores were opened before either write, so each must look at the file again when it
    // reads, and a write must merge into the present file instead of putting back what was there
    // at opening.
    EXPECT_EQ(readDwordSetting(*first, "Mode", 2), 1);
    EXPECT_EQ(readDwordSetting(*second, "Columns", 2), 4);
}

TEST_F(SettingsStoreTest, RewriteKeepsUnknownValuesAndOtherKeys) {
    const std::string otherKey =
        "[HKEY_CURRENT_USER\\Software\\Korvane\\Other]\n\"Keep\"=\"me\"\n; a comment\n\n";
    fs::create_directories(dir.file("Korvane"));
    // Mixes what a rewrite must carry along, such as a type the helpers do not use, a value
    // continued on a second line and the key's default value, with a line that cannot be parsed
    // and is dropped.
    writeText(path, storeText("\"Zed\"=hex(7):61,00,00,00,00,00\n"
                              "; comment\n"
                              "garbage line\n"
                              "\"Blob\"=hex:01,02,\\\n  03,04\n"
                              "@=\"default\"") +
                        otherKey);
    auto store = openSettings(path);
    writeDwordSetting(*store, "Columns", 3);

    EXPECT_EQ(readRawSetting(*store, "Zed"), (SettingValue{7, {0x61, 0, 0, 0, 0, 0}}));
    EXPECT_EQ(readRawSetting(*store, "Blob"), (SettingValue{regBinary, {1, 2, 3, 4}}));
    // The default value, written with @ in the file, is addressed by the empty name.
    EXPECT_EQ(readTextSetting(*store, "", "none"), "default");
    EXPECT_EQ(readDwordSetting(*store, "Columns", 2), 3);
    const std::string text = readText(path);
    EXPECT_NE(text.find(otherKey), std::string::npos) << text;
    EXPECT_EQ(text.find("garbage"), std::string::npos) << text;
    // First and last occurrence coincide only if the other section was written once.
    EXPECT_EQ(text.find("Keep"), text.rfind("Keep")) << "other key duplicated:\n" << text;
}

// Another program's sections come back byte for byte after any number of rewrites, wherever
// they sit around this store's key.
TEST_F(SettingsStoreTest, RewritesKeepOtherSectionsByteForByte) {
    struct Case {
        const char* name;
        std::string before;  // sections ahead of this store's key
        std::string after;   // sections behind it, up to the end of the file
    };
    const std::string other = "[HKEY_CURRENT_USER\\Software\\Other]";
    // The zero byte in the odd bytes case would end a plain literal, so that string is built with
    // its length, 8, which must change along with the text.
    const Case cases[] = {
        {"carriage returns inside lines", "", other + "\n\"A\"=\"x\"\r\r\n\"B\"=\"y\rz\"\n\r\n"},
        {"CRLF throughout", other + "\r\n\"A\"=dword:00000001\r\n\r\n", ""},
        {"lines ended by CR alone", "", other + "\r\"A\"=\"1\"\r\r\n"},
        {"odd bytes", other + "\n\"\xFF\x80\"=\"\xC3(\"\n\t \n",
         other + std::string("\n; \0nul\n", 8)},
        {"no final newline", other + "\n", other + "\n\"Last\"=\"no newline\"\r"},
    };
    const std::string header = "Windows Registry Editor Version 5.00\r\n\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(dir.file("Korvane"));
        writeText(path,
                  header + c.before + keyLine + "\r\n\"Columns\"=dword:00000002\r\n\r\n" + c.after);
        auto store = openSettings(path);
        // Each round starts from the output of the one before, so a line break added or lost per
        // rewrite would add up and be caught.
        for (int i = 0; i < 6; ++i) {
            writeDwordSetting(*store, "Columns", i);
            const std::string text = readText(path);
            // This store's section ends at its first blank line: its value lines are never empty.
            const size_t ours = text.find(keyLine);
            EXPECT_NE(ours, std::string::npos) << text;
            if (ours == std::string::npos) continue;
            const size_t end = text.find("\n\n", ours);
            EXPECT_NE(end, std::string::npos) << text;
            if (end == std::string::npos) continue;
            // The store writes its own section first and puts the others behind it in their old
            // order. Sections that stood ahead of the key are therefore expected after it,
            // followed by those that were already behind.
            EXPECT_EQ(text.substr(end + 2), c.before + c.after) << "rewrite " << i;
            EXPECT_EQ(readDwordSetting(*store, "Columns", -1), i);
        }
    }
}

TEST_F(SettingsStoreTest, RewriteIsAtomicAndKeepsTheFileMode) {
    auto store = openSettings(path);
    // The mode is changed after the store was opened, so each write has to take it from the file
    // it is about to replace.
    chmod(path.c_str(), 0640);
    for (int i = 0; i < 5; ++i) writeDwordSetting(*store, "Columns", i);
    writeTextSetting(*store, "Target", "t");

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.file("Korvane"))) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    // No temporary file stays; the lock file does, by design.
    EXPECT_EQ(names, (std::vector<std::string>{".Vistrel.reg.lock", "Vistrel.reg"}));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(readDwordSetting(*store, "Columns", 2), 4);
}

TEST_F(SettingsStoreTest, WriteThroughSymbolicLinkUpdatesItsTarget) {
    const std::string real = dir.file("dotfiles/Vistrel.reg");
    fs::create_directories(dir.file("dotfiles"));
    fs::create_directories(dir.file("Korvane"));
    writeText(real, storeText(""));
    fs::create_symlink(real, path);
    auto store = openSettings(path);
    // Renaming a new file onto the link's own path would put a plain file in its place, so the
    // write has to go to the file the link leads to.
    writeDwordSetting(*store, "Mode", 3);
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_NE(readText(real).find("\"Mode\"=dword:00000003"), std::string::npos);
}

TEST_F(SettingsStoreTest, ReadOnlyStoreGivesDefaultsAndDropsWrites) {
    auto store = openWith("\"Columns\"=dword:00000003\n\"Target\"=\"kept\"");
    // Marked read-only after opening: the next write must not replace the file.
    chmod(path.c_str(), 0444);
    writeDwordSetting(*store, "Columns", 4);
    EXPECT_EQ(readText(path), storeText("\"Columns\"=dword:00000003\n\"Target\"=\"kept\""));

    // Read-only when opened: like a key that cannot be opened for full access.
    const auto readOnly = openSettings(path);
    // The file can still be read and holds 3, yet an unusable store answers with the fallback, so
    // a caller never sees values that it could not change.
    EXPECT_FALSE(readOnly->usable());
    EXPECT_EQ(readDwordSetting(*readOnly, "Columns", 2), 2);
    EXPECT_EQ(readTextSetting(*readOnly, "Target", "rejected"), "rejected");
    writeTextSetting(*readOnly, "Target", "lost");
    writeWindowPos(*readOnly, WindowPlacement{});
    EXPECT_EQ(readText(path), storeText("\"Columns\"=dword:00000003\n\"Target\"=\"kept\""));
}

TEST_F(SettingsStoreTest, UnusableLocationsGiveDefaultsWithoutCrashing) {
    fs::create_directories(dir.file("folder/Vistrel.reg"));  // the store's name is a folder
    writeText(dir.file("plainfile"), "x");
    // Three ways to fail: the path is a folder, a plain file stands where a parent folder is
    // needed, and the path is empty.
    const std::string paths[] = {dir.file("folder/Vistrel.reg"),
                                 dir.file("plainfile/Korvane/Vistrel.reg"), ""};
    for (const std::string& unusablePath : paths) {
        SCOPED_TRACE(unusablePath);
        auto store = openSettings(unusablePath);
        EXPECT_FALSE(store->usable());
        writeDwordSetting(*store, "Columns", 4);
        EXPECT_EQ(readDwordSetting(*store, "Columns", 2), 2);
        EXPECT_FALSE(readWindowPos(*store));
    }
    // The refused write must leave no trace either, neither inside the folder nor in the plain
    // file.
    EXPECT_TRUE(fs::is_empty(dir.file("folder/Vistrel.reg")));
    EXPECT_EQ(readText(dir.file("plainfile")), "x");
}

// An instance hanging with the store's lock: a change is held in memory, read back, told once,
// and written at the next chance, however that comes.
TEST_F(SettingsStoreTest, ChangesMadeWhileTheLockIsHeldAreKeptAndWrittenLater) {
    enum class Chance { NextWrite, Flush, Destruction };
    const std::string lockPath = dir.file("Korvane/.Vistrel.reg.lock");
    for (const Chance chance : {Chance::NextWrite, Chance::Flush, Chance::Destruction}) {
        SCOPED_TRACE(static_cast<int>(chance));
        auto store = openWith("\"Columns\"=dword:00000004");
        const std::string before = readText(path);
        // Opened without O_CREAT, so this also requires that opening the store has already made
        // the lock file.
        const int hung = open(lockPath.c_str(), O_RDWR);
        ASSERT_GE(hung, 0);
        // A flock lock belongs to the open file description, so one taken through this separate
        // open conflicts with the store's even inside a single process.
        ASSERT_EQ(flock(hung, LOCK_EX), 0);
        EXPECT_EQ(writeDwordSetting(*store, "Columns", 3), SettingsWrite::HeldInMemory);
        EXPECT_EQ(writeTextSetting(*store, "Target", "later"), SettingsWrite::HeldInMemory);
        // Reads must put the held changes over the file's contents, which still say 4.
        EXPECT_EQ(readDwordSetting(*store, "Columns", 2), 3);
        EXPECT_EQ(readTextSetting(*store, "Target", "rejected"), "later");
        EXPECT_EQ(readText(path), before);
        const std::string notice = store->takeNotice();
        EXPECT_NE(notice.find(lockPath), std::string::npos) << notice;
        // Another failed attempt must not raise the notice again, and takeNotice has already
        // emptied the first.
        EXPECT_EQ(flushSettings(*store), SettingsWrite::HeldInMemory);
        EXPECT_EQ(store->takeNotice(), "") << "told once";
        // Closing the only descriptor of that open releases the lock, and from here on the store
        // can write.
        close(hung);

        switch (chance) {
            case Chance::NextWrite:
                // Writing a third value must carry the two held ones to the file along with it.
                EXPECT_EQ(writeDwordSetting(*store, "Mode", 1), SettingsWrite::Written);
                break;
            case Chance::Flush:
                EXPECT_EQ(flushSettings(*store), SettingsWrite::Written);
                break;
            case Chance::Destruction:
                // The store's last chance: its destructor has to write what is still held. The
                // pointer is null from here on, which is why it is tested below.
                store.reset();
                break;
        }
        const auto reopened = openSettings(path);
        EXPECT_EQ(readDwordSetting(*reopened, "Columns", 2), 3);
        EXPECT_EQ(readTextSetting(*reopened, "Target", "rejected"), "later");
        if (store) {
            // With nothing left to write, a flush still reports Written.
            EXPECT_EQ(flushSettings(*store), SettingsWrite::Written);
        }
    }
}

// The lock's entry taken by a symbolic link or a folder: nothing is created where a link points,
// the user is told what is in the way, and the changes are kept until it is gone.
TEST_F(SettingsStoreTest, ABadLockEntryHoldsChangesAndIsNeverFollowed) {
    struct Case {
        // Picks the setup as well as labelling the case: the code below compares it with "folder"
        // and "link to a file" and treats other names as a dangling link.
        const char* name;
        const char* expected;  // in the notice
        bool storeExists;
    };
    const Case cases[] = {
        {"dangling link", "symbolic link", true},
        {"link to a file", "symbolic link", true},
        {"folder", "folder", true},
        {"dangling link", "symbolic link", false},
        {"folder", "folder", false},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.storeExists ? "" : ", first start"));
        // A folder per round keeps the lock entry and link target of one case out of the next.
        const std::string folder = dir.file("round" + std::to_string(++round));
        const std::string store = folder + "/Vistrel.reg";
        const std::string lockPath = folder + "/.Vistrel.reg.lock";
        const std::string target = folder + "/elsewhere";
        fs::create_directories(folder);
        if (c.storeExists) writeText(store, storeText("\"Columns\"=dword:00000004"));
        if (std::string(c.name) == "folder") {
            fs::create_directories(lockPath);
        } else {
            if (std::string(c.name) == "link to a file") writeText(target, "not a lock");
            fs::create_symlink(target, lockPath);
        }
        const std::string before = c.storeExists ? readText(store) : "";

        auto settings = openSettings(store);
        // A bad lock entry does not make the store unusable. It works from memory, even at a first
        // start where no settings file can be created yet.
        EXPECT_TRUE(settings->usable());
        EXPECT_EQ(writeDwordSetting(*settings, "Columns", 3), SettingsWrite::HeldInMemory);
        EXPECT_EQ(readDwordSetting(*settings, "Columns", 2), 3);
        const std::string notice = settings->takeNotice();
        EXPECT_NE(notice.find(lockPath), std::string::npos) << notice;
        EXPECT_NE(notice.find(c.expected), std::string::npos) << notice;
        EXPECT_EQ(c.storeExists ? readText(store) : "", before);
        EXPECT_EQ(fs::exists(store), c.storeExists);
        if (std::string(c.name) == "link to a file") {
            // The link's target is an existing file, which must not be opened as a lock and
            // overwritten.
            EXPECT_EQ(readText(target), "not a lock");
        } else {
            EXPECT_FALSE(fs::exists(target));
        }
        if (std::string(c.name) == "folder") {
            EXPECT_TRUE(fs::is_empty(lockPath));
        }

        // Removes the link itself and not its target, or the folder, which is known to be empty.
        fs::remove(lockPath);
        EXPECT_EQ(flushSettings(*settings), SettingsWrite::Written);
        EXPECT_EQ(readDwordSetting(*openSettings(store), "Columns", 2), 3);
    }
}

// Two running instances, each changing its own values as fast as it can: every value of both
// must survive.
TEST_F(SettingsStoreTest, TwoWritingProcessesKeepEachOthersValues) {
    // Creates the file up front, so the writers compete over its values and not over its creation.
    openSettings(path);
    constexpr int valuesEach = 40;
    // Serves as a starting gate: no byte is ever sent, and the readers wait for the end of the
    // stream.
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    std::vector<std::unique_ptr<fixtures::ChildProcess>> writers;
    for (const char* prefix : {"First ", "Second "}) {
        writers.push_back(std::make_unique<fixtures::ChildProcess>([&](int) {
            // A pipe reports its end only when no write end is open anywhere. Without closing its
            // inherited copy, a child would wait for itself and never start.
            close(start[1]);
            auto store = openSettings(path);
            char go;
            if (read(start[0], &go, 1) != 0) return 2;  // both start when the pipe closes
            for (int i = 0; i < valuesEach; ++i) {
                writeDwordSetting(*store, prefix + std::to_string(i), i);
            }
            return 0;
        }));
    }
    close(start[0]);
    // Closes the last write end once both children have been started, which lets them go at about
    // the same moment.
    close(start[1]);
    for (auto& writer : writers) {
        // The limit turns a deadlock between the writers into a failure instead of a test run that
        // never ends.
        const fixtures::ChildResult result = writer->wait(std::chrono::seconds(60));
        EXPECT_TRUE(result.succeeded())
            << "status " << result.status << ", signal " << result.signal;
    }

    const auto store = openSettings(path);
    int lost = 0;
    for (const char* prefix : {"First ", "Second "}) {
        for (int i = 0; i < valuesEach; ++i) {
            // The fallback -1 equals none of the values 0 to 39, so a missing value counts as
            // lost, just as a wrong one does.
            if (readDwordSetting(*store, prefix + std::to_string(i), -1) != i) ++lost;
        }
    }
    EXPECT_EQ(lost, 0);
}

TEST_F(SettingsStoreTest, OversizedFileReadsAsDefaultsAndIsNeverRewritten) {
    fs::create_directories(dir.file("Korvane"));
    // The filling alone is as long as the limit, so the valid text in front pushes the file over
    // it. Being one long comment line, it leaves size as the only reason to refuse the file.
    const std::string text = storeText("\"Columns\"=dword:00000003") +
                             std::string(static_cast<size_t>(maxSettingsFileBytes), ';');
    writeText(path, text);
    auto store = openSettings(path);
    EXPECT_FALSE(store->usable());
    EXPECT_EQ(readDwordSetting(*store, "Columns", 2), 2);
    writeDwordSetting(*store, "Columns", 4);
    EXPECT_EQ(readText(path), text);

    // One that grows too large while the program runs is refused from then on.
    writeText(path, storeText("\"Columns\"=dword:00000003"));
    auto growing = openSettings(path);
    EXPECT_EQ(readDwordSetting(*growing, "Columns", 2), 3);
    writeText(path, text);
    // The value 3 was read a moment ago, but the store checks the size again on each access and
    // does not fall back on what it saw before.
    EXPECT_EQ(readDwordSetting(*growing, "Columns", 2), 2);
    writeDwordSetting(*growing, "Columns", 4);
    EXPECT_EQ(readText(path), text);
}

// A kill between creating the temporary file and renaming it leaves the temporary file behind.
TEST_F(SettingsStoreTest, StartRemovesTemporariesOfKilledWritesButNotOfARunningOne) {
    fs::create_directories(dir.file("Korvane"));
    writeText(path, storeText("\"Columns\"=dword:00000003"));
    // A leftover is recognised by its name: a dot, the store's file name, another dot and exactly
    // six letters or digits.
    const std::string stale[] = {".Vistrel.reg.a1B2c3", ".Vistrel.reg.ZZZZZZ"};
    // Near misses that must stay: four or eight characters at the end, no leading dot, another
    // store's name, and six characters with punctuation among them.
    const std::string unrelated[] = {".Vistrel.reg.lock", ".Vistrel.reg.toolong1",
                                     "Vistrel.reg.a1B2c3", ".Other.reg.a1B2c3",
                                     ".Vistrel.reg.a-b_c."};
    for (const std::string& name : stale) writeText(dir.file("Korvane/" + name), "half");
    for (const std::string& name : unrelated) writeText(dir.file("Korvane/" + name), "keep");

    {
        // Another instance holds the store's lock: its temporary file may be in use.
        const int held = open(dir.file("Korvane/.Vistrel.reg.lock").c_str(), O_RDWR);
        ASSERT_GE(held, 0);
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        // Opened and dropped at once. With the lock taken, the clean-up at opening must be
        // skipped, not forced.
        openSettings(path);
        for (const std::string& name : stale) EXPECT_TRUE(fs::exists(dir.file("Korvane/" + name)));
        close(held);
    }

    auto store = openSettings(path);
    for (const std::string& name : stale)
        EXPECT_FALSE(fs::exists(dir.file("Korvane/" + name))) << name;
    for (const std::string& name : unrelated) {
        // Includes the lock file, which must be neither deleted nor emptied by being locked.
        EXPECT_EQ(readText(dir.file("Korvane/" + name)), "keep") << name;
    }
    EXPECT_EQ(readDwordSetting(*store, "Columns", 2), 3);
}

// Puts a variable back as it was when the scope ends, even if an assertion leaves the test early,
// so that later tests in the same process see the original environment.
class EnvironmentVariable {
public:
    explicit EnvironmentVariable(const char* name) : name_(name) {
        // Copies the value, since the pointer from getenv may no longer be valid after the
        // variable is changed.
        if (const char* value = std::getenv(name)) saved_ = value;
    }
    ~EnvironmentVariable() {
        if (saved_) {
            setenv(name_, saved_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    // Null removes the variable, while an empty string leaves it set but empty; the location tests
    // need both.
    void set(const char* value) {
        if (value) {
            setenv(name_, value, 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    // Holds the caller's pointer, so the name must outlive the object, as a string literal does.
    const char* name_;
    // Empty if the variable was not set at construction, in which case the destructor removes it.
    std::optional<std::string> saved_;
};

TEST(SettingsLocation, HonoursXdgConfigHome) {
    EnvironmentVariable config("XDG_CONFIG_HOME");
    EnvironmentVariable home("HOME");
    // Fixed so that the fallback under .config can be spelled out in the table whoever runs the
    // test.
    home.set("/home/someone");
    struct Case {
        const char* config;
        std::string expected;
    };
    const Case cases[] = {
        {"/tmp/cfg", "/tmp/cfg/Korvane/Vistrel.reg"},
        {nullptr, "/home/someone/.config/Korvane/Vistrel.reg"},
        {"", "/home/someone/.config/Korvane/Vistrel.reg"},
        {"relative/cfg", "/home/someone/.config/Korvane/Vistrel.reg"},  // invalid, so unset
    };
    for (const Case& c : cases) {
        config.set(c.config);
        EXPECT_EQ(defaultSettingsPath(), c.expected) << (c.config ? c.config : "(unset)");
    }
}

TEST(SettingsLocation, DefaultStoreIsCreatedUnderXdgConfigHome) {
    fixtures::TempDir dir("vistrel-xdg");
    EnvironmentVariable config("XDG_CONFIG_HOME");
    // Declared after the folder, the variable is restored first on leaving, so it does not point
    // to a folder already deleted. setenv keeps a copy of the text.
    config.set(dir.path().c_str());
    auto store = openSettings();
    writeDwordSetting(*store, "Columns", 1);
    EXPECT_NE(readText(dir.file("Korvane/Vistrel.reg")).find("\"Columns\"=dword:00000001"),
              std::string::npos);
}

TEST(RegFile, EveryValueSurvivesARoundTrip) {
    RegKeyFile file;
    // Several text values hold bytes that a quoted string cannot express exactly, such as a
    // missing terminator, an inner zero, an odd size or a lone surrogate. The formatter must write
    // those in another form, because type and bytes have to come back unchanged. The names all
    // differ, so each call adds a value.
    const RegValue values[] = {
        {"Text", regSz, encodeRegText("plain \"quoted\" back\\slash")},
        {"Empty text", regSz, {0, 0}},
        {"No terminator", regSz, {0x61, 0}},
        {"Inner zero", regSz, {0x61, 0, 0, 0, 0x62, 0, 0, 0}},
        {"Odd size", regSz, {0x61, 0, 0}},
        {"Zero size", regSz, {}},
        {"Lone surrogate", regSz, {0x00, 0xD8, 0, 0}},
        {"Line break", regSz, encodeRegText("two\nlines")},
        {"Number", regDword, {0x78, 0x56, 0x34, 0x12}},
        {"Short number", regDword, {1, 2}},
        {"Blob", regBinary, {0, 255, 16}},
        {"Empty blob", regBinary, {}},
        {"Multi", 7, {0x61, 0, 0, 0, 0, 0}},
        {"Big type", 0xFFFF0011u, {9}},
        {"", regSz, encodeRegText("default value")},
        {"name \"with\" \\ marks", regDword, {1, 0, 0, 0}},
    };
    for (const RegValue& value : values) setRegValue(file, value);
    const std::string key = "HKEY_CURRENT_USER\\Software\\Korvane\\Vistrel";
    const RegKeyFile back = parseRegFile(formatRegFile(file, key), key);
    // Stops the test on a mismatch, since the loop below indexes both lists by the same position
    // and so checks the order too.
    ASSERT_EQ(back.values.size(), std::size(values));
    for (size_t i = 0; i < std::size(values); ++i) {
        SCOPED_TRACE(values[i].name);
        EXPECT_EQ(back.values[i].name, values[i].name);
        EXPECT_EQ(back.values[i].type, values[i].type);
        EXPECT_EQ(back.values[i].data, values[i].data);
    }
}

TEST(RegFile, ReadsExportsInTheirUsualEncodings) {
    const std::string key = "HKEY_CURRENT_USER\\Software\\Korvane\\Vistrel";
    // Differs from what the store writes in letter case of the key, blanks around an equals sign,
    // CRLF line ends and a continued value, and must be understood all the same.
    const std::string crlf =
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[hkey_current_user\\software\\korvane\\vistrel]\r\n"
        "\"Columns\" = dword:00000003\r\n"
        "\"Blob\"=hex:01,02,\\\r\n  03\r\n";
    std::string utf16 = "\xFF\xFE";
    for (char c : crlf) {
        // A zero byte after each ASCII character makes UTF-16 with the low byte first, matching
        // the mark FF FE at the start.
        utf16 += c;
        utf16 += '\0';
    }
    const std::string inputs[] = {crlf, "\xEF\xBB\xBF" + crlf, utf16};
    for (const std::string& input : inputs) {
        const RegKeyFile file = parseRegFile(input, key);
        EXPECT_EQ(file.values.size(), 2u);
        if (file.values.size() != 2u) continue;
        EXPECT_EQ(findRegValue(file, "columns")->data, (std::vector<uint8_t>{3, 0, 0, 0}));
        EXPECT_EQ(findRegValue(file, "Blob")->data, (std::vector<uint8_t>{1, 2, 3}));
        // Had the lower-case key not been recognised as the requested one, its section would have
        // been kept here as a foreign one.
        EXPECT_TRUE(file.otherSections.empty());
    }
}

TEST(RegFile, ContinuationsThatJoinNothingAreSkipped) {
    const std::string key = "HKEY_CURRENT_USER\\Software\\Korvane\\Vistrel";
    const std::string bodies[] = {
        "\\\n\n",        // a lone backslash, then an empty line
        "\\\n   \n",     // ... then blanks
        "\\\n\\\n\n",    // two lone backslashes
        "  \\  \n\t\n",  // with blanks around
        "\\",            // joined to the value line itself
    };
    for (const std::string& body : bodies) {
        SCOPED_TRACE(body);
        // Whatever the stray backslashes join, the valid value line after them must survive as the
        // only value. In the last body the backslash stands directly before that line and is
        // joined to it.
        const RegKeyFile file = parseRegFile(storeText(body + "\n\"Columns\"=dword:00000003"), key);
        EXPECT_EQ(file.values.size(), 1u);
        if (file.values.size() != 1u) continue;
        EXPECT_EQ(file.values[0].name, "Columns");
    }
}

TEST(RegFile, TextConversionKeepsStrayBytesAsCharacters) {
    // Invalid UTF-8 maps each stray byte to the character of the same value.
    EXPECT_EQ(encodeRegText("a\xFF"), (std::vector<uint8_t>{0x61, 0, 0xFF, 0, 0, 0}));
    // Not a byte for byte round trip: the stray FF became the character U+00FF and comes back as
    // its valid UTF-8 form, C3 BF.
    EXPECT_EQ(decodeRegText(encodeRegText("a\xFF")), "a\xC3\xBF");
    // Four-byte characters become surrogate pairs and come back whole.
    EXPECT_EQ(encodeRegText("\xF0\x9F\x98\xB7"),
              (std::vector<uint8_t>{0x3D, 0xD8, 0x37, 0xDE, 0, 0}));
    EXPECT_EQ(decodeRegText(encodeRegText("\xF0\x9F\x98\xB7")), "\xF0\x9F\x98\xB7");
}

}  // namespace

namespace {

// A pipe at the store's path must not hang start-up: the store is refused as unusable at once.
TEST_F(SettingsStoreTest, APipeAtTheStoresPathIsRefusedWithoutBlocking) {
    fs::create_directories(dir.file("Korvane"));
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // Opening a pipe for reading normally waits for a writer, and none will come here. The child
    // process lets the test give up after five seconds instead of hanging itself.
    const fixtures::ChildResult child = fixtures::runInChild(
        [&](int) {
            auto store = openSettings(path);
            writeDwordSetting(*store, "Columns", 4);
            // Exit status 0 means that the store was refused and the write was dropped, so the
            // read gives the fallback 2.
            return !store->usable() && readDwordSetting(*store, "Columns", 2) == 2 ? 0 : 1;
        },
        std::chrono::seconds(5));
    ASSERT_FALSE(child.hung) << "opening the store blocked on the pipe";
    EXPECT_TRUE(child.succeeded());
    struct stat st {};
    // Looks at the path's own entry, to show that the write did not rename a regular file over the
    // pipe.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "never replaced";
}

}  // namespace
