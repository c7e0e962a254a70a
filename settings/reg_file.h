#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vistrel {

// Value type codes as the registry numbers them.
inline constexpr uint32_t regSz = 1;
inline constexpr uint32_t regBinary = 3;
inline constexpr uint32_t regDword = 4;

// One named value: its type code and its bytes exactly as stored.
struct RegValue {
    std::string name;  // "" is the key's default value, written as @
    uint32_t type = 0;
    std::vector<uint8_t> data;
};

// The settings file: the values of one key in file order, plus whatever sections of other keys
// the file holds, kept byte for byte (line breaks and stray bytes included) so that a rewrite
// loses nothing.
struct RegKeyFile {
    std::vector<RegValue> values;  // names unique ignoring ASCII case
    std::string otherSections;
};

// Reads registry-export text (UTF-8, or UTF-16LE with its byte order mark). Lines that cannot be
// parsed are skipped; a value set twice keeps the later data.
RegKeyFile parseRegFile(std::string_view text, std::string_view keyPath);
// Writes the export text. Values that the "..." or dword: forms would not reproduce byte for byte
// use hex(N): instead, so every value survives a round trip.
std::string formatRegFile(const RegKeyFile& file, std::string_view keyPath);

// Value names compare like the registry's: ignoring the case of ASCII letters.
const RegValue* findRegValue(const RegKeyFile& file, std::string_view name);
// Replaces the value of that name in place, or appends it.
void setRegValue(RegKeyFile& file, RegValue value);

// REG_SZ data: the text as UTF-16LE units and one zero unit. A byte that is not part of valid
// UTF-8 becomes the character of the same value.
std::vector<uint8_t> encodeRegText(std::string_view utf8);
// The units up to the first zero unit or the end of the data (an odd last byte is ignored), as
// UTF-8; an unpaired surrogate becomes U+FFFD.
std::string decodeRegText(const std::vector<uint8_t>& data);

}  // namespace vistrel
