#pragma once

#include "ostrel/imap/codec/SequenceSet.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::imap {

// The bracketed code of a status response (RFC 3501 resp-text-code and the
// extensions: APPENDUID/COPYUID of RFC 4315, HIGHESTMODSEQ of RFC 7162,
// CLIENTBUG of RFC 9051...). `name` is upper-cased; the typed fields are
// filled for the codes that carry them, `arguments` keeps the raw text.
struct ResponseCode {
    std::string name;
    std::string arguments;
    // CAPABILITY, PERMANENTFLAGS, BADCHARSET.
    std::vector<std::string> list;
    // UIDNEXT, UIDVALIDITY, UNSEEN, HIGHESTMODSEQ; the UID validity of
    // APPENDUID and COPYUID.
    std::optional<std::uint64_t> number;
    // COPYUID source UIDs; MODIFIED.
    SequenceSet sourceSet;
    // APPENDUID and COPYUID destination UIDs.
    SequenceSet destinationSet;
};

struct ResponseText {
    std::optional<ResponseCode> code;
    std::string text;

    bool hasCode(std::string_view name) const { return code && code->name == name; }
};

} // namespace ostrel::imap
