#pragma once

#include "varek/foundation/MailtoData.h"

#include <string>
#include <string_view>
#include <vector>

namespace varek::foundation {

// Turns a "mailto:" link, which always comes from outside, into a bounded
// compose prefill. Never fails: an unusable link gives an empty prefill, and
// attachments are never taken from a link. No CR, LF or NUL reaches a
// recipient or the subject.
class MailtoParser {
public:
    static constexpr std::size_t maximumURLBytes = 65536;
    static constexpr std::size_t maximumRecipients = 200;
    static constexpr std::size_t maximumRecipientCharacters = 320;
    static constexpr std::size_t maximumSubjectCharacters = 8192;
    static constexpr std::size_t maximumBodyCharacters = 65536;

    static MailtoData parse(std::string_view url);
    static std::vector<std::string> parseRecipients(std::string_view text);
    static std::vector<std::string> splitAddressList(std::string_view text);
    // Adds a trimmed value on a new line, keeping the field within `maximum`
    // user-perceived characters.
    static std::string appendLimited(std::string current, std::string_view value, std::size_t maximum);
};

} // namespace varek::foundation
