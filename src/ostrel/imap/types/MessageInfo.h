#pragma once

#include "ostrel/imap/codec/Envelope.h"
#include "ostrel/imap/types/Flag.h"
#include "ostrel/imap/types/MessageIdentifier.h"
#include "ostrel/imap/types/MessagePart.h"
#include "ostrel/mime/MailDate.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::imap {

// What a summary FETCH tells about one message without its body. Address
// lists hold address texts (formatEnvelopeAddress); parts carry no data.
struct MessageInfo {
    SequenceNumber sequenceNumber;
    std::optional<UID> uid;
    std::optional<std::string> subject;
    std::optional<std::string> from;
    std::vector<std::string> to;
    std::vector<std::string> cc;
    std::vector<std::string> bcc;
    // The envelope date; the internal date when that is missing or unreadable.
    std::optional<mime::MailTime> date;
    std::optional<mime::MailTime> internalDate;
    std::optional<std::string> messageId;
    std::vector<Flag> flags;
    std::vector<MessagePart> parts;
    // The listed extra header fields, keyed by their canonical names;
    // several occurrences joined by ", ". Raw header text.
    std::optional<std::map<std::string, std::string>> additionalFields;
    // The header section was over a limit and its fields were not kept.
    bool headerSectionWasTruncated = false;
    // Set when the server's answer about this message could not be read in
    // full (a malformed FETCH response, a body structure that cannot be read
    // or is too complex): what went wrong. The fields hold what could be read.
    std::optional<std::string> responseError;

    // "From: ...", "Subject: ...", "Date: ..." (long local form) and the parts.
    std::string description() const;
};

// One envelope entry as text: "\"Name\" <box@host>", "box@host", or a group
// as "Name: member, member". Encoded words in names are decoded.
std::string formatEnvelopeAddress(const EnvelopeAddress& address);
// An envelope's header text (subject, display name): its bytes read as
// UTF-8, invalid sequences replaced, then encoded words decoded.
std::string decodedEnvelopeText(const std::string& bytes);

} // namespace ostrel::imap
