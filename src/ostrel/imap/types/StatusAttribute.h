#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ostrel::imap {

// The data items of STATUS (RFC 3501, RFC 7162 HIGHESTMODSEQ, RFC 8438
// SIZE, RFC 7889 APPENDLIMIT, RFC 8474 MAILBOXID).
enum class StatusAttribute {
    messages,
    recent,
    uidNext,
    uidValidity,
    unseen,
    size,
    highestModSeq,
    appendLimit,
    mailboxId
};

constexpr std::string_view statusAttributeName(StatusAttribute attribute) {
    constexpr std::string_view names[] = {"MESSAGES", "RECENT",        "UIDNEXT",     "UIDVALIDITY", "UNSEEN",
                                          "SIZE",     "HIGHESTMODSEQ", "APPENDLIMIT", "MAILBOXID"};
    return names[static_cast<int>(attribute)];
}

// "(MESSAGES UNSEEN)".
inline std::string statusAttributeList(const std::vector<StatusAttribute>& attributes) {
    std::string out = "(";
    for (auto attribute : attributes) {
        if (out.size() > 1) out += ' ';
        out += statusAttributeName(attribute);
    }
    return out + ")";
}

} // namespace ostrel::imap
