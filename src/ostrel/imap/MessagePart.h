#pragma once

#include "ostrel/imap/BodyStructure.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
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
    std::vector<std::uint32_t> section;
    std::string contentType;
    std::optional<std::string> disposition;
    std::optional<std::string> filename;
    std::optional<std::string> contentId;
    std::optional<std::string> encoding;
    std::int64_t encodedSize = 0;
    std::optional<std::string> data;

    // "1.2"; "" for the whole message.
    std::string sectionText() const;

    static constexpr int defaultMaximumDepth = 32;
    static constexpr int defaultMaximumPartCount = 512;

    // The leaves in depth-first order; message/rfc822 parts are leaves.
    static std::vector<MessagePart> flattenedParts(const BodyStructure& structure,
                                                   std::vector<std::uint32_t> section = {},
                                                   int maximumDepth = defaultMaximumDepth,
                                                   int maximumPartCount = defaultMaximumPartCount);
    static std::vector<MessagePart> flattenedPartsOrEmpty(const BodyStructure& structure);
};

} // namespace ostrel::imap
