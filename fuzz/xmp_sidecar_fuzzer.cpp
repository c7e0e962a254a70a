// The XMP sidecar reader on any text, and the update: a packet that reads is rewritten with a
// change, and what is written reads back with that change.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "metadata/xmp_sidecar.h"

namespace vistrel {}
using namespace vistrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    SidecarAppraisal found;
    std::string reason;
    if (!parseXmpPacket(text, found, reason)) {
        if (reason.empty()) std::abort();  // a refusal always says why
        return 0;
    }
    const AppraisalChange change{int32_t(size % 6), static_cast<ColorLabel>(size % 5)};
    std::string packet;
    if (!updateXmpPacket(text, change, packet, reason)) return 0;
    SidecarAppraisal again;
    if (!parseXmpPacket(packet, again, reason) || again.rating != change.rating ||
        again.label.value_or(ColorLabel::None) != *change.label) {
        std::fprintf(stderr, "update did not read back: %s\n", reason.c_str());
        std::abort();
    }
    return 0;
}
