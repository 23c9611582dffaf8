#pragma once

// The one host-name rule of the account code: what an account's IMAP or
// SMTP host may be, whether typed, synchronised or discovered. Every test
// takes lower-case text without surrounding white space.

#include <string>
#include <string_view>

namespace varek::services {

// Dot-separated labels of 1 to 63 letters, digits and inner hyphens.
bool isHostName(std::string_view name);
// True when the name's last label is all digits: a resolver reads such a
// name ("1.2.3.999", "10.1") as an address, never as a name.
bool endsInNumericLabel(std::string_view name);
// Four decimal parts of 0 to 255 without leading zeros.
bool isDottedIPv4(std::string_view text);
// An IPv6 address without brackets.
bool isIPv6Literal(const std::string& text);

} // namespace varek::services
