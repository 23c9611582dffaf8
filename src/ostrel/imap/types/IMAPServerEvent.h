#pragma once

// Changes a server reports on its own while a mailbox is selected (RFC 3501
// 7.3, 7.4; RFC 2177 IDLE).

#include "ostrel/imap/codec/Response.h"
#include "ostrel/imap/types/MessageIdentifier.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::imap {

struct IMAPServerEvent {
    enum class Kind { exists, expunge, recent, fetch, alert, capability, bye };

    Kind kind = Kind::exists;
    // exists, recent.
    std::int64_t count = 0;
    // expunge, fetch.
    SequenceNumber sequenceNumber;
    // fetch: the complete attributes in arrival order.
    std::vector<FetchAttribute> attributes;
    // alert, bye.
    std::optional<std::string> text;
    // capability: the raw capability texts.
    std::vector<std::string> capabilities;

    static IMAPServerEvent exists(std::int64_t count) { return {Kind::exists, count, {}, {}, {}, {}}; }
    static IMAPServerEvent recent(std::int64_t count) { return {Kind::recent, count, {}, {}, {}, {}}; }
    static IMAPServerEvent expunge(SequenceNumber number) { return {Kind::expunge, 0, number, {}, {}, {}}; }
    static IMAPServerEvent fetch(SequenceNumber number, std::vector<FetchAttribute> attributes) {
        return {Kind::fetch, 0, number, std::move(attributes), {}, {}};
    }
    static IMAPServerEvent alert(std::string text) { return {Kind::alert, 0, {}, {}, std::move(text), {}}; }
    static IMAPServerEvent capability(std::vector<std::string> list) {
        return {Kind::capability, 0, {}, {}, {}, std::move(list)};
    }
    static IMAPServerEvent bye(std::string text) { return {Kind::bye, 0, {}, {}, std::move(text), {}}; }

    // The event an untagged response stands for: EXISTS, RECENT, EXPUNGE,
    // CAPABILITY, OK [ALERT] and BYE; none for anything else (FETCH is
    // assembled by ServerFetchAssembler).
    static std::optional<IMAPServerEvent> fromResponse(const Response& response);
};

// Gathers one FETCH response's attributes into a `fetch` event. A FETCH
// that names its message by UID or by the number 0 gives no event; a
// malformed one gives the attributes that could be read. Streamed sections
// are not kept.
class ServerFetchAssembler {
public:
    // The complete event when `event` ends a FETCH.
    std::optional<IMAPServerEvent> observe(const FetchEvent& event);

private:
    std::optional<SequenceNumber> currentSeq_;
    std::vector<FetchAttribute> currentAttributes_;
};

} // namespace ostrel::imap
