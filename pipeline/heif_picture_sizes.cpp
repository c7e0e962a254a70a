#include "pipeline/heif_picture_sizes.h"

#include <algorithm>
#include <vector>

namespace vistrel {

namespace {

// Sequence headers hold the picture size within their first few dozen bytes.
constexpr size_t headerBytesRead = 512;
constexpr uint32_t av1SequenceHeaderObu = 1;
constexpr int hevcSpsNal = 33;

struct BitReader {
    const uint8_t* data;
    size_t size;
    size_t bit = 0;
    bool ok = true;

    uint64_t read(int bits) {
        uint64_t v = 0;
        for (int i = 0; i < bits; ++i) {
            if (bit >= size * 8) {
                ok = false;
                return 0;
            }
            v = v << 1 | ((data[bit / 8] >> (7 - bit % 8)) & 1);
            ++bit;
        }
        return v;
    }
    void skip(int bits) { read(bits); }

    // Exp-Golomb, as HEVC codes its ue(v) fields.
    uint64_t readUe() {
        int zeros = 0;
        while (ok && read(1) == 0) {
            if (++zeros > 32) ok = false;
        }
        if (!ok) return 0;
        return (uint64_t(1) << zeros) - 1 + read(zeros);
    }

    // AV1's uvlc().
    void skipUvlc() {
        int zeros = 0;
        while (ok && read(1) == 0) ++zeros;
        if (zeros < 32) skip(zeros);
    }
};

std::optional<PictureSize> sizeIfRead(const BitReader& bits, uint64_t width, uint64_t height) {
    if (!bits.ok) return std::nullopt;
    // Kept below 2^32 so that an area fits in 64 bits.
    constexpr uint64_t largest = (uint64_t(1) << 32) - 1;
    return PictureSize{int64_t(std::min(width, largest)), int64_t(std::min(height, largest))};
}

// An item's data, which its extents may split anywhere, read as one run of bytes.
class ItemBytes {
public:
    explicit ItemBytes(const std::vector<HeifMeta::Span>& spans) : spans_(spans) {
        for (const HeifMeta::Span& span : spans) size_ += span.size;
    }
    uint64_t size() const { return size_; }

    // Up to n bytes from offset at; how many there were.
    size_t copy(uint64_t at, uint8_t* out, size_t n) const {
        size_t copied = 0;
        for (const HeifMeta::Span& span : spans_) {
            if (copied == n) break;
            if (at >= span.size) {
                at -= span.size;
                continue;
            }
            const size_t part = std::min<uint64_t>(n - copied, span.size - at);
            std::copy_n(span.data + at, part, out + copied);
            copied += part;
            at = 0;
        }
        return copied;
    }

private:
    const std::vector<HeifMeta::Span>& spans_;
    uint64_t size_ = 0;
};

void keepLarger(PictureSize& largest, const std::optional<PictureSize>& size) {
    if (size && uint64_t(size->width) * uint64_t(size->height) >
                    uint64_t(largest.width) * uint64_t(largest.height)) {
        largest = *size;
    }
}

// OBUs as AVIF stores them, each with its size; one without a size runs to the end.
void av1Sizes(const ItemBytes& bytes, PictureSize& largest) {
    uint64_t at = 0;
    while (at < bytes.size()) {
        uint8_t head[10] = {};
        const size_t got = bytes.copy(at, head, sizeof head);
        const int type = head[0] >> 3 & 15;
        const bool extension = head[0] & 4;
        const bool hasSize = head[0] & 2;
        size_t headBytes = extension ? 2 : 1;
        uint64_t payload = bytes.size() - std::min<uint64_t>(bytes.size(), at + headBytes);
        if (hasSize) {
            payload = 0;
            int i = 0;
            for (; i < 8; ++i) {
                if (headBytes + i >= got) return;
                payload |= uint64_t(head[headBytes + i] & 127) << (7 * i);
                if (!(head[headBytes + i] & 128)) break;
            }
            if (i == 8) return;
            headBytes += i + 1;
        }
        if (headBytes > got) return;
        if (type == av1SequenceHeaderObu) {
            uint8_t header[headerBytesRead];
            const size_t n = bytes.copy(at + headBytes, header,
                                        size_t(std::min<uint64_t>(payload, sizeof header)));
            keepLarger(largest, av1SequenceHeaderSize(header, n));
        }
        if (payload > bytes.size() - at - headBytes) return;
        at += headBytes + payload;
    }
}

// NAL units behind 4-byte big-endian lengths, as libheif hands them to the codec.
void hevcSizes(const ItemBytes& bytes, PictureSize& largest) {
    uint64_t at = 0;
    while (bytes.size() - at >= 4) {
        uint8_t length[4];
        bytes.copy(at, length, 4);
        const uint64_t n = IsoBoxes::be(length, 4);
        at += 4;
        if (n > bytes.size() - at) return;
        uint8_t nal[headerBytesRead];
        if (n >= 2 && bytes.copy(at, nal, 2) == 2 && (nal[0] >> 1 & 63) == hevcSpsNal) {
            const size_t got = bytes.copy(at, nal, size_t(std::min<uint64_t>(n, sizeof nal)));
            keepLarger(largest, hevcSpsSize(nal, got));
        }
        at += n;
    }
}

// hvcC: 22 bytes of configuration, then arrays of NAL units each behind a 2-byte length.
void hevcConfigSizes(const IsoBoxes::Box& hvcC, PictureSize& largest) {
    const uint8_t* p = hvcC.body + 22;
    if (hvcC.end - hvcC.body < 23) return;
    for (int arrays = *p++; arrays > 0; --arrays) {
        if (hvcC.end - p < 3) return;
        const uint32_t count = IsoBoxes::be(p + 1, 2);
        p += 3;
        for (uint32_t i = 0; i < count; ++i) {
            if (hvcC.end - p < 2) return;
            const size_t n = IsoBoxes::be(p, 2);
            p += 2;
            if (size_t(hvcC.end - p) < n) return;
            if (n >= 2 && (p[0] >> 1 & 63) == hevcSpsNal) keepLarger(largest, hevcSpsSize(p, n));
            p += n;
        }
    }
}

// A grid's or overlay's data: its version, flags (bit 0: 32-bit sizes) and, for an overlay, four
// 16-bit fill values come before the canvas size.
void canvasSize(const ItemBytes& bytes, bool overlay, PictureSize& largest) {
    uint8_t head[20] = {};
    const size_t got = bytes.copy(0, head, sizeof head);
    const size_t at = overlay ? 10 : 4;
    const bool wide = head[1] & 1;
    if (got < at + (wide ? 8 : 4)) return;
    const int side = wide ? 4 : 2;
    keepLarger(largest,
               PictureSize{IsoBoxes::be(head + at, side), IsoBoxes::be(head + at + side, side)});
}

}  // namespace

std::optional<PictureSize> av1SequenceHeaderSize(const uint8_t* payload, size_t size) {
    BitReader bits{payload, size};
    bits.skip(3);  // profile
    bits.skip(1);  // still picture
    if (bits.read(1)) {
        bits.skip(5);  // reduced still picture header: a level alone
    } else {
        bool decoderModel = false;
        int bufferDelayBits = 0;
        if (bits.read(1)) {                     // timing info
            bits.skip(64);                      // display tick, time scale
            if (bits.read(1)) bits.skipUvlc();  // equal picture interval
            decoderModel = bits.read(1);
            if (decoderModel) {
                bufferDelayBits = int(bits.read(5)) + 1;
                bits.skip(32 + 5 + 5);
            }
        }
        const bool displayDelay = bits.read(1);
        for (int points = int(bits.read(5)) + 1; points > 0 && bits.ok; --points) {
            bits.skip(12);                       // operating point idc
            if (bits.read(5) > 7) bits.skip(1);  // level, then tier
            if (decoderModel && bits.read(1)) bits.skip(2 * bufferDelayBits + 1);
            if (displayDelay && bits.read(1)) bits.skip(4);
        }
    }
    const int widthBits = int(bits.read(4)) + 1;
    const int heightBits = int(bits.read(4)) + 1;
    const uint64_t width = bits.read(widthBits) + 1;
    const uint64_t height = bits.read(heightBits) + 1;
    return sizeIfRead(bits, width, height);
}

std::optional<PictureSize> hevcSpsSize(const uint8_t* nal, size_t size) {
    // The payload without its emulation-prevention bytes (0x000003).
    std::vector<uint8_t> rbsp;
    rbsp.reserve(size);
    int zeros = 0;
    for (size_t i = 2; i < size; ++i) {
        if (zeros >= 2 && nal[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = nal[i] == 0 ? zeros + 1 : 0;
        rbsp.push_back(nal[i]);
    }
    BitReader bits{rbsp.data(), rbsp.size()};
    bits.skip(4);  // video parameter set
    const int subLayers = int(bits.read(3));
    bits.skip(1);
    bits.skip(96);  // general profile, tier and level
    bool profilePresent[8] = {}, levelPresent[8] = {};
    for (int i = 0; i < subLayers; ++i) {
        profilePresent[i] = bits.read(1);
        levelPresent[i] = bits.read(1);
    }
    if (subLayers > 0) bits.skip(2 * (8 - subLayers));
    for (int i = 0; i < subLayers; ++i) {
        if (profilePresent[i]) bits.skip(88);
        if (levelPresent[i]) bits.skip(8);
    }
    bits.readUe();                         // sequence parameter set id
    if (bits.readUe() == 3) bits.skip(1);  // 4:4:4, then separate colour planes
    const uint64_t width = bits.readUe();
    const uint64_t height = bits.readUe();
    return sizeIfRead(bits, width, height);
}

PictureSize heifLargestPicture(const HeifMeta& meta) {
    PictureSize largest;
    static const std::vector<HeifMeta::Span> none;
    for (const auto& [item, type] : meta.itemTypes) {
        const auto data = meta.data.find(item);
        const ItemBytes bytes(data == meta.data.end() ? none : data->second);
        if (type == fourCc("av01")) {
            for (const IsoBoxes::Box& av1C : meta.propertiesOf(item, fourCc("av1C"))) {
                if (av1C.end - av1C.body <= 4) continue;
                // The configuration's OBUs follow its 4 bytes.
                const std::vector<HeifMeta::Span> config{
                    {av1C.body + 4, size_t(av1C.end - av1C.body - 4)}};
                av1Sizes(ItemBytes(config), largest);
            }
            av1Sizes(bytes, largest);
        } else if (type == fourCc("hvc1")) {
            for (const IsoBoxes::Box& hvcC : meta.propertiesOf(item, fourCc("hvcC"))) {
                hevcConfigSizes(hvcC, largest);
            }
            hevcSizes(bytes, largest);
        } else if (type == fourCc("grid") || type == fourCc("iovl")) {
            canvasSize(bytes, type == fourCc("iovl"), largest);
        }
    }
    return largest;
}

}  // namespace vistrel
