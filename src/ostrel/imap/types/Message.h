#pragma once

#include "ostrel/imap/types/MessageInfo.h"
#include "ostrel/imap/types/MessagePart.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::imap {

// One fetched message as the library hands it over: its summary and its
// body parts in fetch order (distinct from the application's stored
// message). The reading helpers compare types and dispositions ignoring
// letter case and keep the order of `parts`.
struct Message {
    MessageInfo header;
    std::vector<MessagePart> parts;

    SequenceNumber sequenceNumber() const { return header.sequenceNumber; }
    std::optional<UID> uid() const { return header.uid; }
    std::optional<mime::MailTime> date() const { return header.date; }
    const std::vector<Flag>& flags() const { return header.flags; }
    const std::vector<std::string>& cc() const { return header.cc; }
    const std::vector<std::string>& bcc() const { return header.bcc; }

    // Parts without a Content-ID that are marked attachment or carry a
    // file name.
    std::vector<MessagePart> attachments() const;
    // Parts with a Content-ID, whatever their disposition.
    std::vector<MessagePart> inlineParts() const;
    // text/* parts not marked attachment.
    std::vector<MessagePart> textParts() const;
    // The first text part of the kind; a later one is never consulted, even
    // when the first has no data.
    std::optional<MessagePart> textPart() const;
    std::optional<MessagePart> htmlPart() const;
    std::optional<std::string> textBody() const;
    std::optional<std::string> htmlBody() const;

    // The plain body (else the HTML body without its tags) trimmed, cut to
    // `maxLength` user-perceived characters with "..." when longer.
    std::string preview(std::size_t maxLength) const;

    // "Email #12 | Subject | From: sender", both shortened for a log line.
    std::string description() const;
    // Counts only: no header value, address or file name.
    std::string debugDescription() const;
};

} // namespace ostrel::imap
