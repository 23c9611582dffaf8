#pragma once

#include <string>
#include <vector>

namespace varek::foundation {

struct ComposePrefillAttachment {
    std::string filename;
    std::string mimeType;
    std::string data;

    bool operator==(const ComposePrefillAttachment&) const = default;
};

// What a compose window starts with when it is opened from a link or a
// hand-off; an empty value has empty lists and texts.
struct MailtoData {
    std::vector<std::string> to;
    std::vector<std::string> cc;
    std::vector<std::string> bcc;
    std::string subject;
    std::string body;
    std::vector<ComposePrefillAttachment> attachments;

    bool operator==(const MailtoData&) const = default;
};

} // namespace varek::foundation
