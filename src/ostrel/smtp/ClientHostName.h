#pragma once

// The name the SMTP client announces with EHLO.

#include <optional>
#include <string>

namespace ostrel::smtp {

// The host's own name; else "[address]" of the first wired or wireless
// interface ("en*", "wl*", "eth*"); else a fixed local name. IPv6 literals
// carry the "IPv6:" tag of RFC 5321 section 4.1.3 and no zone suffix.
std::string defaultClientHostName();

// Numeric text of the first IPv4 or IPv6 address of such an interface, as
// the system lists them.
std::optional<std::string> firstInterfaceAddress();

} // namespace ostrel::smtp
