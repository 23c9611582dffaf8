#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varek::foundation {

// The conventional signature block ("-- " line, then the signature) for a
// plain or HTML body; empty when the signature is blank. HTML signatures are
// escaped, their lines joined with "<br>".
std::string formatSignatureBlock(std::string_view signature, bool isHTML);

// The body with the block appended (HTML: before the last closing body tag),
// or the body unchanged when there is no signature or it is already there.
std::string appendingSignature(std::string_view body, const std::optional<std::string>& signature, bool isHTML);

} // namespace varek::foundation
