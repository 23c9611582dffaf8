#pragma once

#include "ostrel/imap/codec/BodyStructure.h"
#include "ostrel/imap/types/Section.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::imap {

// A MIME structure beyond the safe limits (nesting or leaf count).
class MessagePartStructureError : public std::runtime_error {
public:
    enum class Kind { maximumDepthExceeded, maximumPartCountExceeded };
    MessagePartStructureError(Kind kind, int limit);
    Kind kind() const { return kind_; }
    int limit() const { return limit_; }

private:
    Kind kind_;
    int limit_;
};

// One leaf of a message's MIME structure; `data` is set only when fetched.
struct MessagePart {
    Section section;
    std::string contentType;
    std::optional<std::string> disposition;
    std::optional<std::string> filename;
    std::optional<std::string> contentId;
    std::optional<std::string> encoding;
    std::int64_t encodedSize = 0;
    std::optional<std::string> data;

    // "1.2".
    std::string sectionText() const { return section.description(); }

    static constexpr int defaultMaximumDepth = 32;
    static constexpr int defaultMaximumPartCount = 512;

    // The leaves in depth-first order; message/rfc822 parts are leaves.
    static std::vector<MessagePart> flattenedParts(const BodyStructure& structure,
                                                   std::vector<std::uint32_t> section = {},
                                                   int maximumDepth = defaultMaximumDepth,
                                                   int maximumPartCount = defaultMaximumPartCount);
    static std::vector<MessagePart> flattenedPartsOrEmpty(const BodyStructure& structure);

    // `bytes` undone from the part's transfer encoding: base64 gives the raw
    // bytes (with fallbacks for broken line breaks and padding),
    // quoted-printable gives UTF-8 text whatever the declared charset.
    // Anything that does not decode comes back unchanged.
    std::string decodedData(std::string_view bytes) const;
    // decodedData of `data`; nothing when the part was not fetched.
    std::optional<std::string> decodedContent() const;
    // The fetched data as UTF-8 text; nothing when it is not text.
    std::optional<std::string> textContent() const;
    // A name safe to save the part under: the file name without path and
    // shell characters, else "part_1_2" with the type's extension.
    std::string suggestedFilename() const;
    // "Part #1.2", the type, disposition, file name, Content-ID and data size.
    std::string description() const;
};

// The charset named in a Content-Type text ("text/plain; charset=utf-8");
// a quoted value is not taken.
std::optional<std::string> charsetParameter(std::string_view contentType);

// The structure as an indented tree, one node a line with its section.
std::string describeBodyStructure(const BodyStructure& structure);

} // namespace ostrel::imap
