#pragma once

#include "ostrel/imap/codec/ResponseParser.h"

#include <string>
#include <string_view>
#include <vector>

namespace ostrel::imap::testing {

// One line of text per decoded item, with the bytes of a section joined
// into one SECTION-DATA line, so transcripts fed in different pieces can be
// compared.
std::string dump(const Response& response);
std::string dump(const BodyStructure& body);

// Feeds `bytes` in the pieces given by `cuts` (ascending offsets) and dumps
// every item; a parse error ends the list with "ERROR <kind> <reason>".
std::vector<std::string> parseInPieces(std::string_view bytes, const std::vector<std::size_t>& cuts,
                                       const ParserLimits& limits = {});

// Parses `bytes` whole, then at every split point and byte by byte, and
// checks that every way gives the same items; returns the whole-feed dump.
std::vector<std::string> parseAtEverySplit(std::string_view bytes, const ParserLimits& limits = {});

} // namespace ostrel::imap::testing
