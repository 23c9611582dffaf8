#pragma once

#include "ostrel/imap/codec/BodyStructure.h"
#include "ostrel/imap/codec/Envelope.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ostrel::imap {

// INTERNALDATE as written by the server ("17-Jul-1996 02:44:25 -0700").
struct InternalDate {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int zoneMinutes = 0;
    bool operator==(const InternalDate&) const = default;
    std::string text() const;
    // The instant, as mime::dateFromComponents reads it: nothing for
    // impossible dates (30 February, 25 o'clock), offsets beyond 18 hours
    // and instants the clock cannot hold (about 1678 to 2262); second 60 is
    // a leap second and gives the next second, above 60 counts as 59.
    std::optional<std::chrono::system_clock::time_point> time() const;
};

// A FETCH section specifier (RFC 3501 section, RFC 3516 BINARY):
// BODY[1.2.HEADER.FIELDS (A B)] gives part {1,2}, text "HEADER.FIELDS",
// fields {"A","B"}.
struct SectionSpecifier {
    std::vector<std::uint32_t> part;
    std::string text; // "", HEADER, HEADER.FIELDS, HEADER.FIELDS.NOT, TEXT, MIME (upper-cased)
    std::vector<std::string> fields;
    bool operator==(const SectionSpecifier&) const = default;
};

struct FlagsAttribute {
    std::vector<std::string> flags;
};
struct UidAttribute {
    std::uint32_t uid = 0;
};
struct InternalDateAttribute {
    InternalDate date;
};
struct SizeAttribute {
    std::uint64_t size = 0;
}; // RFC822.SIZE
struct BinarySizeAttribute {
    SectionSpecifier section;
    std::uint64_t size = 0;
};
struct ModSeqAttribute {
    std::uint64_t modSeq = 0;
};
struct EnvelopeAttribute {
    Envelope envelope;
};
// BODYSTRUCTURE (extended) or BODY (basic). A structure that breaks the
// grammar is skipped whole and reported as not valid rather than failing the
// connection, so that one odd message does not stop a mailbox sync.
struct BodyStructureAttribute {
    std::optional<BodyStructure> structure;
    bool extended = true;
    bool isValid() const { return structure.has_value(); }
};
// An attribute this codec does not model, kept as its raw text.
struct OtherAttribute {
    std::string name;
    std::string value;
};

using FetchAttribute =
    std::variant<FlagsAttribute, UidAttribute, InternalDateAttribute, SizeAttribute, BinarySizeAttribute,
                 ModSeqAttribute, EnvelopeAttribute, BodyStructureAttribute, OtherAttribute>;

// Events of one FETCH response, in wire order: start, attributes and
// sections in any order, end. A section's data arrives as SectionBytes
// chunks between its start and end, never gathered by the parser.
struct FetchStart {
    std::uint32_t sequenceNumber = 0;
    // Set when the server identified the message by UID (RFC 9586 UIDFETCH).
    bool byUid = false;
};

struct SectionStart {
    enum class Kind { body, binary, rfc822, rfc822Header, rfc822Text };
    Kind kind = Kind::body;
    SectionSpecifier section;
    std::optional<std::uint32_t> origin; // BODY[]<origin>
    std::uint64_t size = 0;              // bytes that follow; 0 for NIL
    bool isNil = false;
};

// View into the parser's buffer, valid until the next ResponseParser::feed().
struct SectionBytes {
    std::string_view bytes;
};
struct SectionEnd {};
// The end of one FETCH response. `malformation` is set when part of it could
// not be read (an attribute that breaks its grammar, a message number 0, a
// response cut short): what could be read came before as usual, the rest was
// skipped by its framing, and the stream goes on with the next response.
struct FetchEnd {
    std::optional<std::string> malformation;
};

} // namespace ostrel::imap
