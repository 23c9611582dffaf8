#pragma once

#include "ostrel/imap/codec/Response.h"
#include "ostrel/imap/codec/ResponseReader.h"

#include <optional>

namespace ostrel::imap::grammar {

// Productions of RFC 3501/9051 and the extensions the library uses, read
// from a ResponseReader. Each consumes exactly its production.

// A whole response that is not a FETCH: tagged, untagged, continuation.
// The reader stands at the start of the response; its bytes end with CRLF.
Response response(ResponseReader& reader);

// resp-text after the status word and its space (or at CRLF).
ResponseText responseText(ResponseReader& reader);

Envelope envelope(ResponseReader& reader);
BodyStructure body(ResponseReader& reader);
SectionSpecifier section(ResponseReader& reader);
InternalDate internalDate(ResponseReader& reader);

// "* 12 FETCH" at the reader's position: the sequence number (or the UID
// of "* 12 UIDFETCH"), possibly 0, with the reader placed after the keyword
// (the " (" that must follow is the caller's); nullopt and the position
// unchanged when the line is another response.
std::optional<FetchStart> fetchStart(ResponseReader& reader);

} // namespace ostrel::imap::grammar
