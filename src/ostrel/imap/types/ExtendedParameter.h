#pragma once

#include "ostrel/imap/codec/BodyStructure.h"

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::imap {

// The value of a MIME parameter as a body structure reports it, read the
// RFC 2231 way: `name*` (charset'language'percent-encoded), `name*0`,
// `name*1`... continuations, each segment plain or extended (`name*1*`),
// decoded to UTF-8 through the named charset. The extended form wins over a
// plain `name` in the same list; without either, nothing. Names compare
// ignoring case. Bytes the charset cannot decode are replaced, never lost
// with the rest of the value.
struct ParameterValue {
    std::string text;
    // Read from the RFC 2231 form (already decoded: no encoded words).
    bool extended = false;
};
std::optional<ParameterValue> extendedParameter(const BodyParameters& parameters, std::string_view name);

// The name a parameter belongs to: "filename" for "filename", "filename*",
// "filename*0" and "filename*0*".
std::string_view parameterFamily(std::string_view parameterName);

} // namespace ostrel::imap
