#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ostrel::imap {

// One address of an ENVELOPE (RFC 3501 section 7.4.2); every field is an
// nstring, kept as the server's bytes.
struct Address {
    std::optional<std::string> name;
    std::optional<std::string> route;
    std::optional<std::string> mailbox;
    std::optional<std::string> host;
    bool operator==(const Address&) const = default;
};

// An RFC 5322 group, which the envelope marks with a start address (host
// NIL, mailbox the group name) and an end address (mailbox and host NIL).
struct AddressGroup {
    std::string name;
    std::vector<Address> members;
    bool operator==(const AddressGroup&) const = default;
};

using EnvelopeAddress = std::variant<Address, AddressGroup>;

struct Envelope {
    std::optional<std::string> date;
    std::optional<std::string> subject;
    std::vector<EnvelopeAddress> from;
    std::vector<EnvelopeAddress> sender;
    std::vector<EnvelopeAddress> replyTo;
    std::vector<EnvelopeAddress> to;
    std::vector<EnvelopeAddress> cc;
    std::vector<EnvelopeAddress> bcc;
    std::optional<std::string> inReplyTo;
    std::optional<std::string> messageId;
    bool operator==(const Envelope&) const = default;
};

} // namespace ostrel::imap
