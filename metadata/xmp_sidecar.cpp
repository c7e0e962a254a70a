/*
 * Reads and rewrites the rating and label in XMP sidecars without losing what else they hold. Text
 * passes decodePacket, which screens it before the XMP toolkit parses it; updateXmpPacket then
 * changes the two properties, encodes the result and decodes it again to compare. writeAppraisal
 * works in two passes: prepare builds every new packet in memory, and only then are files
 * replaced, each after a check that it is still the file that was read. Failures travel up as a
 * bare reason, and the function that knows the path puts the file's name in front.
 */
#include "metadata/xmp_sidecar.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <exiv2/exiv2.hpp>
#include <tuple>

#include "metadata/exiv2_setup.h"
#include "platform/error_text.h"
#include "platform/whole_file.h"

namespace vistrel {

namespace {

// Reading, changing and the comparison after encoding all use these two keys, so they must stay
// the same in all three.
constexpr const char* ratingKey = "Xmp.xmp.Rating";
constexpr const char* labelKey = "Xmp.xmp.Label";
constexpr std::string_view rdfNamespace = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
// A file that changed between its reading and the rename is read again this often.
constexpr int writeAttempts = 3;

// Why a sidecar could not be read; errno still holds the system's reason for a failed open or read.
std::string readFailureReason(WholeFileRead read) {
    // Callers come here only when the result is not Read; that case is listed so that the switch
    // names it along with the others.
    switch (read) {
        case WholeFileRead::NotRegular:
            return "it is not a regular file";
        case WholeFileRead::TooLarge:
            // The shift turns bytes back into mebibytes: 16 << 20 bytes reads as "16 MiB".
            return "it is larger than " + std::to_string(maxSidecarBytes >> 20) + " MiB";
        case WholeFileRead::Read:
        case WholeFileRead::CannotOpen:
        case WholeFileRead::ReadFailed:
            break;
    }
    return systemErrorText();
}

// Checks the element nesting without parsing: start tags open, end and empty-element tags close;
// comments, processing instructions and CDATA sections are skipped, and quoted attribute values
// may hold any '>' or '/'. XMP has no document type, so a declaration (and with it any entity) is
// refused here.
bool nestingAllowed(std::string_view text, std::string& reason) {
    // Counts the elements open at this point. In <a><b/></a> it goes to 1 at <a>, stays 1 at <b/>
    // and returns to 0 at </a>.
    int32_t depth = 0;
    size_t at = 0;
    // Moves at behind the next end mark. Without one it moves to the end of the text, which ends
    // the scan and leaves the verdict to the parser.
    auto skipPast = [&](std::string_view end) {
        const size_t found = text.find(end, at);
        at = found == std::string_view::npos ? text.size() : found + end.size();
    };
    while ((at = text.find('<', at)) != std::string_view::npos) {
        const std::string_view rest = text.substr(at);
        // Comments and CDATA also begin with "<!", so both must be tested before the declaration
        // branch or they would be refused as document types.
        if (rest.starts_with("<!--")) {
            skipPast("-->");
        } else if (rest.starts_with("<![CDATA[")) {
            skipPast("]]>");
        } else if (rest.starts_with("<?")) {
            skipPast("?>");
        } else if (rest.starts_with("<!")) {
            reason = "it declares a document type, which XMP never has";
            return false;
        } else if (rest.starts_with("</")) {
            --depth;
            skipPast(">");
        } else {
            // Holds the quote character that opened the current attribute value, or 0 outside one.
            // In <a t="x>y"> the first '>' is passed over because quote is set, and the tag ends
            // at the second.
            char quote = 0;
            size_t end = at + 1;
            for (; end < text.size(); ++end) {
                const char c = text[end];
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            if (end >= text.size()) break;  // an unclosed tag: the parser says so
            // The '/' test comes first, so an empty-element tag never raises depth. With the limit
            // at 64, the 65th element open at once is refused, while an empty one inside 64 open
            // elements passes.
            if (text[end - 1] != '/' && ++depth > maxSidecarNesting) {
                reason =
                    "its elements nest more than " + std::to_string(maxSidecarNesting) + " deep";
                return false;
            }
            at = end + 1;
        }
    }
    return true;
}

// Parses a packet into data; a packet that decodes to nothing while holding text is not XMP, and
// rewriting it would lose that text.
bool decodePacket(std::string_view text, Exiv2::XmpData& data, std::string& reason) {
    // A plain search is enough to turn away unrelated text before any parsing is done.
    if (text.find(rdfNamespace) == std::string_view::npos) {
        reason = "it is not XMP (no RDF namespace)";
        return false;
    }
    // Has to run before decode: it keeps deep nesting away from the toolkit's recursive parser.
    if (!nestingAllowed(text, reason)) return false;
    prepareExiv2();
    try {
        // The toolkit reports bad input in two ways, by a nonzero result or by an exception, and
        // both must end as a reason.
        if (Exiv2::XmpParser::decode(data, std::string(text)) != 0) {
            reason = "it is not well-formed XMP";
            return false;
        }
    } catch (const std::exception& error) {
        reason = "it is not well-formed XMP (" + widenText(error.what()) + ")";
        return false;
    } catch (...) {
        reason = "it is not well-formed XMP";
        return false;
    }
    return true;
}

// None means the property is absent, which differs from one with empty text. updateXmpPacket
// relies on this: an absent label matches only an absent label.
std::optional<std::string> textOf(const Exiv2::XmpData& data, const char* key) {
    const auto found = data.findKey(Exiv2::XmpKey(key));
    if (found == data.end()) return std::nullopt;
    return found->toString();
}

// Every property but the ones the change writes, as comparable text.
using PropertyList = std::vector<std::tuple<std::string, int, std::string>>;
// Sorted, so a different order after encoding does not count as a loss. The type is compared as
// well as the text, so a property that keeps its text but changes its kind is noticed.
PropertyList otherProperties(const Exiv2::XmpData& data) {
    PropertyList list;
    for (const Exiv2::Xmpdatum& datum : data) {
        const std::string key = datum.key();
        if (key == ratingKey || key == labelKey) continue;
        list.emplace_back(key, static_cast<int>(datum.typeId()), datum.toString());
    }
    std::sort(list.begin(), list.end());
    return list;
}

std::string inQuotes(const std::string& path) {
    return "\"" + path + "\"";
}

// The dot must lie in the file name and not be its first character. "a.b/IMG" and "a/.hidden" come
// back whole, and "a/IMG.x.jpg" loses only ".jpg".
std::string withoutExtension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot <= slash + 1)) return path;
    return path.substr(0, dot);
}

// One sidecar made ready to be written: its new text and what it was when read.
struct PreparedSidecar {
    // When exists is false, read holds nothing to compare with, so sameFile must not be asked.
    std::string path;
    bool exists = false;
    struct stat read {};
    std::string packet;
};

// Device and inode reveal a file renamed into place; size and the modification time down to
// nanoseconds reveal one rewritten in place.
bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Fills everything but the path, and touches no file on disk. writeAppraisal calls it again for a
// sidecar that changed, so exists, read and packet are all worked out anew.
bool prepare(PreparedSidecar& sidecar, const AppraisalChange& change, std::string& errorText) {
    auto fail = [&](const std::string& reason) {
        errorText = "Cannot update " + inQuotes(sidecar.path) + ": " + reason;
        return false;
    };
    struct stat link {};
    // lstat looks at the link itself, which the refusal of links below depends on. Only ENOENT
    // counts as "not there"; a folder that may not be searched, for example, is a failure and not
    // a new sidecar.
    sidecar.exists = ::lstat(sidecar.path.c_str(), &link) == 0;
    if (!sidecar.exists && errno != ENOENT) return fail(systemErrorText());
    std::string text;
    if (sidecar.exists) {
        if (S_ISLNK(link.st_mode))
            return fail("it is a symbolic link, and sidecars are not written through links");
        const WholeFileRead read = readWholeFile(sidecar.path, maxSidecarBytes, text, sidecar.read);
        if (read != WholeFileRead::Read) return fail(readFailureReason(read));
    }
    std::string reason;
    if (!updateXmpPacket(text, change, sidecar.packet, reason)) return fail(reason);
    return true;
}

}  // namespace

// found is cleared first, so nothing from an earlier packet can remain in it when decoding fails.
bool parseXmpPacket(std::string_view text, SidecarAppraisal& found, std::string& reason) {
    found = {};
    Exiv2::XmpData data;
    if (!decodePacket(text, data, reason)) return false;
    try {
        if (const auto rating = textOf(data, ratingKey)) found.rating = ratingFromText(*rating);
        if (const auto label = textOf(data, labelKey)) found.label = labelFromName(*label);
    } catch (...) {
        reason = "its rating or label cannot be read";
        return false;
    }
    return true;
}

// Size and file type are judged by readWholeFile; the content by parseXmpPacket, whose reason gets
// the path put in front here.
bool readSidecar(const std::string& path, SidecarAppraisal& found, std::string& errorText) {
    found = {};
    auto fail = [&](const std::string& reason) {
        errorText = "Cannot read " + inQuotes(path) + ": " + reason;
        return false;
    };
    std::string text;
    struct stat info {};
    const WholeFileRead read = readWholeFile(path, maxSidecarBytes, text, info);
    if (read != WholeFileRead::Read) return fail(readFailureReason(read));
    std::string reason;
    if (!parseXmpPacket(text, found, reason)) return fail(reason);
    return true;
}

bool updateXmpPacket(std::string_view text, const AppraisalChange& change, std::string& packet,
                     std::string& reason) {
    Exiv2::XmpData data;
    // Empty text, from a new or a zero-byte sidecar, skips decoding, which would refuse it for
    // lacking the RDF namespace. The change then goes into empty data.
    if (!text.empty() && !decodePacket(text, data, reason)) return false;
    // Needed although decodePacket calls it too: that call is skipped for empty text, and encode
    // below needs the toolkit ready.
    prepareExiv2();
    try {
        const PropertyList before = otherProperties(data);
        // Out-of-range ratings are pulled to the nearest end: 7 is written as 5 and -1 as 0. An
        // unset rating leaves the property as it is.
        if (change.rating) data[ratingKey] = std::to_string(std::clamp(*change.rating, 0, 5));
        if (change.label) {
            const auto found = data.findKey(Exiv2::XmpKey(labelKey));
            // No label is stored as no property at all, so the key is erased; a packet that never
            // had one needs nothing.
            if (*change.label == ColorLabel::None) {
                if (found != data.end()) data.erase(found);
            } else {
                data[labelKey] = std::string(labelName(*change.label));
            }
        }
        // No padding is asked for: the sidecar is replaced whole, so spare room for edits in place
        // has no use.
        if (Exiv2::XmpParser::encode(packet, data, Exiv2::XmpParser::useCompactFormat, 0) != 0) {
            reason = "the XMP toolkit could not write it";
            return false;
        }
        // What Exiv2 does not model would be lost silently; the packet written must read back as
        // the one read, with the change.
        Exiv2::XmpData again;
        if (Exiv2::XmpParser::decode(again, packet) != 0 || otherProperties(again) != before ||
            textOf(again, ratingKey) != textOf(data, ratingKey) ||
            textOf(again, labelKey) != textOf(data, labelKey)) {
            reason = "not everything it holds would be kept";
            return false;
        }
    } catch (const std::exception& error) {
        reason = "the XMP toolkit failed (" + widenText(error.what()) + ")";
        return false;
    } catch (...) {
        reason = "the XMP toolkit failed";
        return false;
    }
    return true;
}

std::string newSidecarPath(const std::string& imagePath, SidecarNaming naming) {
    return (naming == SidecarNaming::FullName ? imagePath : withoutExtension(imagePath)) + ".xmp";
}

std::vector<std::string> existingXmpSidecars(const std::string& imagePath,
                                             const std::vector<std::string>& rawPartners) {
    // For IMG_1.jpg with the partner IMG_1.CR2 the stems are IMG_1, IMG_1, IMG_1.jpg and
    // IMG_1.CR2. The order decides which sidecar wins on reading, and the repeated IMG_1 is
    // dropped by the search in found.
    std::vector<std::string> stems{withoutExtension(imagePath)};
    for (const std::string& image : rawPartners) stems.push_back(withoutExtension(image));
    stems.push_back(imagePath);
    for (const std::string& image : rawPartners) stems.push_back(image);
    std::vector<std::string> found;
    for (const std::string& stem : stems) {
        for (const char* extension : {".xmp", ".XMP"}) {
            const std::string path = stem + extension;
            struct stat st {};
            // lstat also finds a link whose target is gone, so writeAppraisal meets it and
            // refuses, instead of taking the image for one without a sidecar.
            if (::lstat(path.c_str(), &st) == 0 &&
                std::find(found.begin(), found.end(), path) == found.end())
                found.push_back(path);
        }
    }
    return found;
}

bool writeAppraisal(const std::string& imagePath, const std::vector<std::string>& rawPartners,
                    SidecarNaming naming, const AppraisalChange& change,
                    std::vector<std::string>& written, std::string& errorText) {
    written.clear();
    std::vector<PreparedSidecar> sidecars;
    std::vector<std::string> paths = existingXmpSidecars(imagePath, rawPartners);
    if (paths.empty()) paths.push_back(newSidecarPath(imagePath, naming));
    for (std::string& path : paths) sidecars.emplace_back().path = std::move(path);
    // All or nothing as far as reading goes: one bad sidecar stops every write.
    for (PreparedSidecar& sidecar : sidecars)
        if (!prepare(sidecar, change, errorText)) return false;

    for (PreparedSidecar& sidecar : sidecars) {
        // The file is checked at most three times, with a new prepare after the first and the
        // second mismatch; a third mismatch gives up.
        for (int attempt = 0;; ++attempt) {
            struct stat now {};
            const bool existsNow = ::lstat(sidecar.path.c_str(), &now) == 0;
            // Covers a sidecar that appeared or vanished as well as one that was altered. One
            // missing both then and now counts as unchanged.
            const bool unchanged =
                existsNow == sidecar.exists && (!existsNow || sameFile(now, sidecar.read));
            if (unchanged) break;
            if (attempt + 1 >= writeAttempts) {
                errorText = "Cannot update " + inQuotes(sidecar.path) +
                            ": another program keeps changing it";
                return false;
            }
            // Files replaced earlier in this loop stay replaced when this fails; written tells the
            // caller which they are.
            if (!prepare(sidecar, change, errorText)) return false;
        }
        // The replacement is a new file, so the old permission bits must be handed on. A sidecar
        // that did not exist gets 0644.
        const mode_t mode = sidecar.exists ? (sidecar.read.st_mode & 07777) : 0644;
        if (!replaceFileAtomically(sidecar.path, sidecar.packet, mode, SyncBeforeRename::Yes)) {
            errorText = "Cannot write " + inQuotes(sidecar.path) + ": " + systemErrorText();
            return false;
        }
        written.push_back(sidecar.path);
    }
    return true;
}

}  // namespace vistrel
