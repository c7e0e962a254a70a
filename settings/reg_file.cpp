/*
 * Reads the values of one key from registry export text and writes them back, carrying the
 * sections of other keys along as text. parseRegFile fills a RegKeyFile, findRegValue and
 * setRegValue work on it in memory, and formatRegFile turns it into text again. Values are held as
 * a type and raw bytes, numbers and UTF-16 units low byte first; encodeRegText and decodeRegText
 * convert text to and from that form. Value names match with ASCII case ignored, so a parsed file
 * holds each name once.
 */
#include "settings/reg_file.h"

#include <cstdio>
#include <optional>
#include <unordered_map>

#include "platform/utf8.h"

namespace vistrel {

namespace {

constexpr std::string_view fileHeader = "Windows Registry Editor Version 5.00";
constexpr char32_t replacementCharacter = 0xFFFD;

bool isSpace(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string foldCase(std::string_view s) {
    std::string folded(s);
    for (char& c : folded) c = lowerAscii(c);
    return folded;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    }
    return true;
}

// Leaves s as it was when the prefix does not match, so callers can try one prefix after another.
bool consumePrefix(std::string_view& s, std::string_view prefix) {
    if (s.size() < prefix.size() || !equalsIgnoreCase(s.substr(0, prefix.size()), prefix)) {
        return false;
    }
    s.remove_prefix(prefix.size());
    return true;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = lowerAscii(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// maxDigits may be at most 8, or the high digits would be shifted out of the 32 bits. On failure
// out may hold a partial number.
bool parseHexNumber(std::string_view s, size_t maxDigits, uint32_t& out) {
    if (s.empty() || s.size() > maxDigits) return false;
    out = 0;
    for (char c : s) {
        const int digit = hexDigit(c);
        if (digit < 0) return false;
        out = out << 4 | static_cast<uint32_t>(digit);
    }
    return true;
}

// "aa,bb,cc": one or two hex digits a byte; an empty list is an empty value.
bool parseHexBytes(std::string_view s, std::vector<uint8_t>& out) {
    s = trim(s);
    out.clear();
    if (s.empty()) return true;
    while (true) {
        const size_t comma = s.find(',');
        uint32_t byte = 0;
        // Without a comma, substr takes the whole rest. A trailing comma, as in "aa,", leaves an
        // empty last item, which is refused along with the entire list.
        if (!parseHexNumber(trim(s.substr(0, comma)), 2, byte)) return false;
        out.push_back(static_cast<uint8_t>(byte));
        if (comma == std::string_view::npos) return true;
        s.remove_prefix(comma + 1);
    }
}

// A quoted text with \\ and \" escapes; s starts at the opening quote and is left after the
// closing one.
bool parseQuoted(std::string_view& s, std::string& out) {
    out.clear();
    for (size_t i = 1; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') {
            s.remove_prefix(i + 1);
            return true;
        }
        if (c == '\\') {
            // A backslash before anything else, or at the very end, makes the whole text
            // unreadable.
            if (i + 1 == s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) return false;
            out += s[++i];
        } else {
            out += c;
        }
    }
    return false;
}

// Parses one trimmed line of the form name=data, where "@" stands for the empty name of the key's
// default value. Any line that does not fit gives nullopt, and parseRegFile then skips it.
std::optional<RegValue> parseValueLine(std::string_view line) {
    RegValue value;
    if (line.empty()) return std::nullopt;  // a continuation that joined nothing but blanks
    if (line.front() == '@') {
        line.remove_prefix(1);
    } else if (line.front() != '"' || !parseQuoted(line, value.name)) {
        return std::nullopt;
    }
    line = trim(line);
    if (line.empty() || line.front() != '=') return std::nullopt;
    line = trim(line.substr(1));

    if (!line.empty() && line.front() == '"') {
        std::string text;
        // Anything but blanks after the closing quote rejects the line.
        if (!parseQuoted(line, text) || !trim(line).empty()) return std::nullopt;
        value.type = regSz;
        value.data = encodeRegText(text);
        return value;
    }
    if (consumePrefix(line, "dword:")) {
        uint32_t number = 0;
        if (!parseHexNumber(line, 8, number)) return std::nullopt;
        value.type = regDword;
        // Low byte first: "dword:00000102" is stored as 02 01 00 00.
        for (int shift = 0; shift < 32; shift += 8) {
            value.data.push_back(static_cast<uint8_t>(number >> shift));
        }
        return value;
    }
    if (consumePrefix(line, "hex:")) {
        value.type = regBinary;
    } else if (consumePrefix(line, "hex(")) {
        // The type number is hexadecimal too: "hex(b):" gives type 11.
        const size_t close = line.find("):");
        if (close == std::string_view::npos ||
            !parseHexNumber(line.substr(0, close), 8, value.type)) {
            return std::nullopt;
        }
        line.remove_prefix(close + 2);
    } else {
        return std::nullopt;  // "-" (a deletion) or anything unknown
    }
    if (!parseHexBytes(line, value.data)) return std::nullopt;
    return value;
}

// Reads a little-endian unit; the caller must make sure that both of its bytes exist.
uint16_t unitAt(const uint8_t* bytes, size_t unit) {
    return static_cast<uint16_t>(bytes[2 * unit] | bytes[2 * unit + 1] << 8);
}

std::string utf16ToUtf8(const uint8_t* bytes, size_t unitCount) {
    std::string out;
    out.reserve(unitCount);
    for (size_t i = 0; i < unitCount; ++i) {
        const char32_t unit = unitAt(bytes, i);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < unitCount) {
            const char32_t low = unitAt(bytes, i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
                appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        // A half without its partner has no UTF-8 form, so it alone is replaced and the next unit
        // is decoded normally.
        appendUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? replacementCharacter : unit);
    }
    return out;
}

void appendHexBytes(std::string& out, const std::vector<uint8_t>& data) {
    // Room for a comma, two digits and the closing zero.
    char buffer[4];
    for (size_t i = 0; i < data.size(); ++i) {
        std::snprintf(buffer, sizeof buffer, i == 0 ? "%02x" : ",%02x", data[i]);
        out += buffer;
    }
}

void appendQuoted(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
}

bool hasLineBreak(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

// Picks the most readable form that parses back to the same bytes, with the hex list as the form
// for everything else.
void appendData(std::string& out, const RegValue& value) {
    if (value.type == regSz) {
        const std::string text = decodeRegText(value.data);
        // Encoding the text again shows whether quotes would lose anything. Data with no
        // terminator, an odd byte count, bytes after the terminator or an unpaired surrogate does
        // not come back the same and is written as hex.
        if (!hasLineBreak(text) && encodeRegText(text) == value.data) {
            appendQuoted(out, text);
            return;
        }
    }
    char buffer[24];
    if (value.type == regDword && value.data.size() == 4) {
        // The top byte is widened first, because shifting it by 24 as an int could reach the sign
        // bit.
        const uint32_t number = value.data[0] | value.data[1] << 8 | value.data[2] << 16 |
                                static_cast<uint32_t>(value.data[3]) << 24;
        std::snprintf(buffer, sizeof buffer, "dword:%08x", number);
        out += buffer;
        return;
    }
    if (value.type == regBinary) {
        out += "hex:";
    } else {
        std::snprintf(buffer, sizeof buffer, "hex(%x):", value.type);
        out += buffer;
    }
    appendHexBytes(out, value.data);
}

// A line as parsed (without its line break) and as the file holds it (with it, if any): the
// sections of other keys are copied from the latter so that a rewrite keeps every byte.
struct Line {
    std::string_view text;
    std::string_view raw;
};

// "a\r\nb" gives two lines: text "a" with raw "a\r\n", then "b" for both. The views point into
// text, which must outlive them.
std::vector<Line> splitLines(std::string_view text) {
    std::vector<Line> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view raw = end == std::string_view::npos ? text : text.substr(0, end + 1);
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back({line, raw});
        text.remove_prefix(raw.size());
    }
    return lines;
}

}  // namespace

RegKeyFile parseRegFile(std::string_view text, std::string_view keyPath) {
    // Declared out here because text becomes a view into it and is used until the end of the
    // function.
    std::string converted;
    if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF &&
        static_cast<unsigned char>(text[1]) == 0xFE) {
        // Skips the two-byte mark; the division drops an odd last byte.
        converted =
            utf16ToUtf8(reinterpret_cast<const uint8_t*>(text.data()) + 2, (text.size() - 2) / 2);
        text = converted;
    } else if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }

    // Lines before the first bracket line belong to no section and are passed over, so the header
    // line is not checked.
    enum class Section { none, key, other };
    Section section = Section::none;
    RegKeyFile file;
    // Where each name (ASCII case folded) sits in file.values, so that a file with many values
    // parses in linear time.
    std::unordered_map<std::string, size_t> indexOfName;
    const std::vector<Line> lines = splitLines(text);
    indexOfName.reserve(lines.size());
    file.values.reserve(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = trim(lines[i].text);
        if (line.starts_with('[')) {
            // A line that starts with "[" and ends with "]" has at least two characters, so the
            // subtraction cannot wrap. A deletion such as "[-key]" does not equal the key path and
            // counts as another section.
            const bool isKey =
                line.ends_with(']') && equalsIgnoreCase(line.substr(1, line.size() - 2), keyPath);
            section = isKey ? Section::key : Section::other;
        }
        if (section == Section::other) {
            // The raw line keeps its line break, and comments and blank lines inside these
            // sections are kept with it.
            file.otherSections.append(lines[i].raw);
            continue;
        }
        if (section != Section::key || line.empty() || line.front() == '[' || line.front() == ';') {
            continue;
        }
        // Long hex data continues on the next line after a trailing backslash.
        std::string logical(line);
        // A line ending in "01,\" followed by "  02" becomes "01,02". The joined line is used up
        // here, whatever it holds. On the last line there is nothing to join, so the backslash
        // stays and the hex list is refused.
        while (logical.ends_with('\\') && i + 1 < lines.size()) {
            logical.pop_back();
            logical.append(trim(lines[++i].text));
        }
        if (std::optional<RegValue> value = parseValueLine(logical)) {
            // The index stored for a new name is the place that push_back fills next. For a
            // repeated name the last value wins but keeps the first one's position.
            const auto [at, added] =
                indexOfName.try_emplace(foldCase(value->name), file.values.size());
            if (added) {
                file.values.push_back(std::move(*value));
            } else {
                file.values[at->second] = std::move(*value);
            }
        }
    }
    return file;
}

std::string formatRegFile(const RegKeyFile& file, std::string_view keyPath) {
    std::string out(fileHeader);
    out.append("\n\n[").append(keyPath).append("]\n");
    for (const RegValue& value : file.values) {
        if (hasLineBreak(value.name)) continue;  // no line form can hold it
        if (value.name.empty()) {
            out += '@';
        } else {
            appendQuoted(out, value.name);
        }
        out += '=';
        appendData(out, value);
        out += '\n';
    }
    out += '\n';
    // Sections from parseRegFile begin with a bracket line, which ends this key's section when the
    // result is parsed again.
    out += file.otherSections;
    return out;
}

// The pointer leads into file.values, so it is good only until that vector grows or is replaced.
const RegValue* findRegValue(const RegKeyFile& file, std::string_view name) {
    for (const RegValue& value : file.values) {
        if (equalsIgnoreCase(value.name, name)) return &value;
    }
    return nullptr;
}

void setRegValue(RegKeyFile& file, RegValue value) {
    for (RegValue& existing : file.values) {
        if (equalsIgnoreCase(existing.name, value.name)) {
            // The whole entry is replaced, so the new spelling of the name is taken over while its
            // position stays.
            existing = std::move(value);
            return;
        }
    }
    file.values.push_back(std::move(value));
}

std::vector<uint8_t> encodeRegText(std::string_view utf8) {
    std::vector<uint8_t> data;
    // A UTF-8 byte yields at most one two-byte unit, so this covers the text and its terminator.
    data.reserve(2 * utf8.size() + 2);
    const auto appendUnit = [&](char32_t unit) {
        data.push_back(static_cast<uint8_t>(unit & 0xFF));
        data.push_back(static_cast<uint8_t>(unit >> 8));
    };
    for (size_t i = 0; i < utf8.size();) {
        const char32_t cp = nextCodePoint(utf8, i);
        if (cp >= 0x10000) {
            // The reverse of the pairing in utf16ToUtf8: U+1F600 becomes D83D DE00.
            appendUnit(0xD800 + ((cp - 0x10000) >> 10));
            appendUnit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            appendUnit(cp);
        }
    }
    // The terminator is part of the data: "A" becomes 41 00 00 00, and an empty text is two zero
    // bytes.
    appendUnit(0);
    return data;
}

// Stops at the first zero unit or at the end of the data, so a missing terminator does no harm and
// empty data gives an empty text.
std::string decodeRegText(const std::vector<uint8_t>& data) {
    size_t units = 0;
    while (units < data.size() / 2 && unitAt(data.data(), units) != 0) ++units;
    return utf16ToUtf8(data.data(), units);
}

}  // namespace vistrel
