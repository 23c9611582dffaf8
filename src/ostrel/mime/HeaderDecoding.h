#pragma once

// Decoding of received header values and raw text sections.

#include "ostrel/mime/Charset.h"

#include <string>
#include <string_view>

namespace ostrel::mime {

// Decodes RFC 2047 encoded words ("=?charset?B|Q?text?="). White space
// between two encoded words is dropped; other text stays as written.
// Adjacent words of one charset are decoded together, so a character split
// across them survives; words of a stateful charset (ISO-2022-JP) are
// decoded one by one, each from its initial state. An unknown charset reads
// as UTF-8; bytes valid in neither the charset nor UTF-8 become U+FFFD one
// sequence at a time, and a broken escape stays as written, so the rest of
// the word is kept. A value without complete encoded words comes back
// unchanged.
std::string decodeEncodedWords(std::string_view value);

// The charset named by a Content-Type line ("charset=" is case-sensitive)
// or else by an HTML meta tag; UTF-8 when none is named or known.
TextEncoding detectCharset(std::string_view text);

// Decodes the body of a header-and-body text as quoted-printable in the
// charset its Content-Type lines name; the header lines are kept. Returns
// the text unchanged when nothing decodes.
std::string decodeQuotedPrintableSection(std::string_view text);

} // namespace ostrel::mime
