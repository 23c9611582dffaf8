#pragma once

// Reduction of outbound protocol text to a log line that holds no
// credentials, addresses, arguments, header values or message bodies.

#include <string>
#include <string_view>
#include <vector>

namespace ostrel::log {

// The non-empty lines of a text, each trimmed of white space, split at LF,
// VT, FF, CR, CRLF, U+0085, U+2028 and U+2029.
std::vector<std::string_view> protocolLines(std::string_view text);

// Outbound bytes as text: invalid UTF-8 becomes U+FFFD.
std::string outboundText(std::string_view bytes);
// How a file region written outbound is described.
inline constexpr std::string_view fileRegionDescription = "<file region>";

// "SMTP command: EHLO [argument redacted]; AUTH [credentials redacted]", or
// "SMTP payload [N bytes redacted]" when any line is not a known command.
std::string redactedSMTPLine(std::string_view text);

// "IMAP a1 LOGIN [credentials redacted]", "IMAP a2 UID FETCH [arguments
// redacted]", "IMAP command: DONE", or "IMAP payload [N bytes redacted]"
// for literals, continuations, several lines and unknown commands.
std::string redactedIMAPLine(std::string_view text);
// "IMAP payload [N bytes redacted]", whatever the bytes hold.
std::string redactedIMAPPayload(std::string_view text);

// Whether outbound IMAP bytes end by announcing a literal ("{6}" or "{6+}"
// and CRLF), so that the next write starts with literal data: a password, a
// message. Such a write is never read as a command, whatever it looks like.
bool announcesIMAPLiteral(std::string_view bytes);

} // namespace ostrel::log
