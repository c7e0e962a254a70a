/*
 * Steps through sibling boxes in a byte range: each next() fills a Box and moves at past it, and
 * that Box's body and end can bound a nested walk.
 */
#pragma once

#include <cstddef>
#include <cstdint>

namespace vistrel {

// A bounded walk over ISO base media boxes held in memory: a box whose size runs past its
// parent ends the walk.
struct IsoBoxes {
    const uint8_t* at;
    const uint8_t* end;

    struct Box {
        uint32_t type = 0;
        const uint8_t* body = nullptr;
        const uint8_t* end = nullptr;
    };

    static uint32_t be(const uint8_t* p, int bytes) {
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
        return v;
    }

    // On false, at stays where it was, though box.type may already be overwritten.
    bool next(Box& box) {
        if (end - at < 8) return false;
        uint64_t size = be(at, 4);
        box.type = be(at + 4, 4);
        const uint8_t* body = at + 8;
        if (size == 1) {
            if (end - at < 16) return false;
            size = uint64_t(be(at + 8, 4)) << 32 | be(at + 12, 4);
            body += 8;
        } else if (size == 0) {
            size = uint64_t(end - at);
        }
        // The size counts the header too. A smaller one, such as a 64-bit size of 0, could leave
        // at unmoved and repeat the same box forever.
        if (size < uint64_t(body - at) || size > uint64_t(end - at)) return false;
        box.body = body;
        box.end = at + size;
        at = box.end;
        return true;
    }
};

constexpr uint32_t fourCc(const char (&name)[5]) {
    return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 |
           uint32_t(uint8_t(name[2])) << 8 | uint8_t(name[3]);
}

}  // namespace vistrel
