// The settings file parser on any text, and the round trip: what it parsed, written out and read
// again, is the same set of values and the same other sections.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "settings/reg_file.h"

namespace vistrel {}
using namespace vistrel;

namespace {

constexpr std::string_view keyPath = "HKEY_CURRENT_USER\\Software\\Fuzz\\Key";

bool hasLineBreak(const std::string& name) {
    return name.find_first_of("\r\n") != std::string::npos;
}

void fail(const char* what) {
    std::fprintf(stderr, "round trip: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const RegKeyFile parsed = parseRegFile(text, keyPath);
    const std::string written = formatRegFile(parsed, keyPath);
    const RegKeyFile again = parseRegFile(written, keyPath);

    // Names with a line break have no line form and are left out when writing.
    size_t next = 0;
    for (const RegValue& value : parsed.values) {
        if (hasLineBreak(value.name)) continue;
        if (next >= again.values.size()) fail("a value was lost");
        const RegValue& read = again.values[next++];
        if (read.name != value.name) fail("a name changed");
        if (read.type != value.type) fail("a type changed");
        if (read.data != value.data) fail("data changed");
    }
    if (next != again.values.size()) fail("a value appeared");
    if (again.otherSections != parsed.otherSections) fail("other sections changed");
    if (formatRegFile(again, keyPath) != written) fail("writing is not stable");
    return 0;
}
