#pragma once

// The one writer of MIME header fields and parameters, used by the message
// writer of this library and by the application's entity builder alike.
// Whatever a value holds (a name from received mail, a file name, a type a
// file declared), no CR, LF, NUL or other control character is written raw
// and no line of a field exceeds 998 octets.

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel::mime {

// RFC 5322's hard limit, without the CRLF.
constexpr std::size_t maximumHeaderLine = 998;

// Text that stays inside one field: CR, LF and tab become one space; every
// other control character (C0, DEL, C1) is dropped, and bytes that are not
// UTF-8 become U+FFFD.
std::string headerSafeText(std::string_view text);

// Appends "Name: value" and CRLF. The name keeps printable ASCII but ":";
// the value is cleaned like headerSafeText, except that a fold already in it
// (CRLF followed by a space or tab, as in pre-folded parameters) is kept.
// A line longer than `foldLimit` octets is folded at white space; a single
// word that would still leave a line over 998 octets is broken there as the
// last resort.
void appendHeaderField(std::string& out, std::string_view name, std::string_view value,
                       std::size_t foldLimit = maximumHeaderLine);

// `name="value"`, the value cleaned like headerSafeText, with backslashes
// and double quotes escaped.
std::string quotedParameter(std::string_view name, std::string_view value);

// The parameter of a file name: `name="value"` when the value is short
// plain ASCII (at most 70 bytes written, scalars above 127 would be "_"),
// else the RFC 2231 form `name*0*=UTF-8''...` in segments of at most 42
// characters joined by ";", CRLF and a space. The value is cleaned of
// control and format characters and cut to 255 characters first; nothing
// left gives "attachment".
std::string encodedParameter(std::string_view name, std::string_view value);

// A random version 4 UUID in its 36-character upper-case hyphenated form.
std::string randomUUIDString();

// CRLF, a lone CR and a lone LF all become CRLF.
std::string normalizedCRLF(std::string_view text);

} // namespace ostrel::mime
