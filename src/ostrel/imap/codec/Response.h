#pragma once

#include "ostrel/imap/codec/FetchAttribute.h"
#include "ostrel/imap/codec/MailboxName.h"
#include "ostrel/imap/codec/ResponseCode.h"
#include "ostrel/imap/codec/SequenceSet.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace ostrel::imap {

enum class Status { ok, no, bad, preauth, bye };

std::string_view statusName(Status status);

// "A001 OK [READ-WRITE] SELECT completed".
struct TaggedResponse {
    std::string tag;
    Status status = Status::ok;
    ResponseText text;
    // "NO [TRYCREATE] No such mailbox": the status word, code and text.
    std::string describe() const;
};

// "[TRYCREATE] No such mailbox": the response code, when any, and the text.
std::string describeResponseText(const ResponseText& text);

// "* OK ...", "* BYE ...", "* PREAUTH ...".
struct UntaggedStatus {
    Status status = Status::ok;
    ResponseText text;
    std::string describe() const;
};

// "+ text"; during AUTHENTICATE `text` is the base64 challenge.
struct ContinuationRequest {
    ResponseText text;
};

struct CapabilityData {
    std::vector<std::string> capabilities;
};
struct EnabledData {
    std::vector<std::string> capabilities;
};
struct FlagsData {
    std::vector<std::string> flags;
};

// EXISTS, RECENT, EXPUNGE.
struct MessageCountData {
    enum class Kind { exists, recent, expunge };
    Kind kind = Kind::exists;
    std::uint32_t number = 0;
};

// LIST or LSUB (RFC 3501, RFC 5258 extended data, RFC 6154 attributes).
struct ListData {
    bool isLsub = false;
    std::vector<std::string> attributes;
    std::optional<char> delimiter;
    MailboxName mailbox;
    // Extended items such as ("CHILDINFO" ("SUBSCRIBED")) or OLDNAME, raw.
    std::vector<std::pair<std::string, std::string>> extendedItems;
};

struct StatusData {
    MailboxName mailbox;
    // Attribute names upper-cased, in server order.
    std::vector<std::pair<std::string, std::uint64_t>> attributes;
    std::optional<std::uint64_t> value(std::string_view name) const;
};

struct SearchData {
    std::vector<std::uint32_t> numbers;
    std::optional<std::uint64_t> modSeq;
};

// RFC 4731 / RFC 9051 ESEARCH.
struct ESearchData {
    std::optional<std::string> tag;
    bool uid = false;
    std::optional<std::uint32_t> min;
    std::optional<std::uint32_t> max;
    std::optional<std::uint32_t> count;
    std::optional<SequenceSet> all;
    std::optional<std::uint64_t> modSeq;
};

struct NamespaceDescription {
    std::string prefix;
    std::optional<char> delimiter;
    std::vector<std::pair<std::string, std::vector<std::string>>> extensions;
};

struct NamespaceData {
    std::vector<NamespaceDescription> personal;
    std::vector<NamespaceDescription> otherUsers;
    std::vector<NamespaceDescription> shared;
};

struct QuotaResourceData {
    std::string name; // upper-cased: STORAGE, MESSAGE...
    std::uint64_t usage = 0;
    std::uint64_t limit = 0;
};

struct QuotaData {
    std::string root;
    std::vector<QuotaResourceData> resources;
};

struct QuotaRootData {
    MailboxName mailbox;
    std::vector<std::string> roots;
};

// RFC 2971; nullopt parameters mean the server sent NIL.
struct IdData {
    std::optional<std::vector<std::pair<std::string, std::optional<std::string>>>> parameters;
};

// An untagged response this codec does not model: its keyword and the rest
// of the line (literals included) as sent.
struct OtherData {
    std::string keyword;
    std::string text;
};

using UntaggedData = std::variant<CapabilityData, EnabledData, FlagsData, MessageCountData, ListData, StatusData,
                                  SearchData, ESearchData, NamespaceData, QuotaData, QuotaRootData, IdData, OtherData>;

using FetchEvent = std::variant<FetchStart, FetchAttribute, SectionStart, SectionBytes, SectionEnd, FetchEnd>;

// One item decoded by ResponseParser.
using Response = std::variant<TaggedResponse, UntaggedStatus, UntaggedData, FetchEvent, ContinuationRequest>;

} // namespace ostrel::imap
