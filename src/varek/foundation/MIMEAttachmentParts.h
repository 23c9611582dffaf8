#pragma once

#include "varek/foundation/MIMEEntity.h"

#include <string>
#include <string_view>

namespace varek::foundation {

// A declared attachment type reduced to a safe media type with its
// parameters re-quoted; anything unusable becomes "application/octet-stream".
std::string sanitizedAttachmentContentType(std::string_view mimeType);

// `name="value"` when the value is short plain ASCII, else the RFC 2231
// `name*0*=UTF-8''…` segments folded onto continuation lines. The value is
// cleaned of control characters and cut to 255 characters first.
std::string encodedMIMEParameter(std::string_view name, std::string_view value);

} // namespace varek::foundation
