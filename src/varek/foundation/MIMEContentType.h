#pragma once

#include <map>
#include <string>
#include <string_view>

namespace varek::foundation {

struct MIMEContentType {
    std::string mediaType;                         // lowercased, "text/plain" when empty
    std::map<std::string, std::string> parameters; // names lowercased
};

// Reads a Content-Type value. Semicolons inside double quotes do not split;
// quoted values are unquoted; the first of two equal names wins; "name" and
// "filename" take their RFC 2231 extended or continued value when present.
// Never fails.
MIMEContentType parseMIMEContentType(std::string_view value);

// A declared attachment type reduced to a safe media type with its
// parameters re-quoted; anything unusable becomes "application/octet-stream".
std::string sanitizedAttachmentContentType(std::string_view mimeType);

} // namespace varek::foundation
