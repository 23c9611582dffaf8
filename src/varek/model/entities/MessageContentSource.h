#pragma once

#include "varek/model/entities/EmailAccountSnapshot.h"
#include "varek/store/ObjectId.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace varek::model {

class Message;

// What a body or raw-source fetch needs of a stored message, captured on the
// message's context so that the fetch never touches managed objects. It holds
// only ids, numbers, texts and an account snapshot, so it may cross threads;
// the result is applied only while isCurrent() holds for the same message.
struct MessageContentSource {
    // The captured UIDVALIDITY cannot address the server copy safely.
    class MissingMailboxEpoch : public std::runtime_error {
    public:
        MissingMailboxEpoch();
    };

    store::ObjectId messageID;
    store::ObjectId mailboxID;
    store::ObjectId accountID;
    std::uint32_t uid = 0;
    // The mailbox's UIDVALIDITY as stored at capture (absent when it has none).
    std::optional<std::int64_t> uidValidity;
    std::string mailboxPath;
    EmailAccountSnapshot accountConfiguration;

    // None unless the message, its mailbox and the mailbox's account are live
    // and the message has a server UID. A disabled account is captured;
    // isCurrent() refuses it.
    static std::optional<MessageContentSource> capture(const Message& message);

    // The message still is the captured one: same objects, enabled IMAP
    // account with the same connection settings, same path, UID and
    // UIDVALIDITY. SMTP settings and the display name do not count.
    bool isCurrent(const Message& message) const;

    // The UIDVALIDITY to fetch with; throws MissingMailboxEpoch when it is
    // absent, 0 or outside 32 bits.
    std::uint32_t requiredUIDValidity() const;
};

} // namespace varek::model
