#pragma once
// The identity of a server draft pinned when it starts to become a local
// working copy. Making the copy awaits the network and the disk several
// times; after each wait, and once more inside the save, the stored message
// is compared with this record, so that a sync, a move, an account edit or
// another window that changed the draft meanwhile stops the copy instead of
// letting it continue a revision that no longer exists.
//
// A plain value: it holds no stored object and may be carried across waits.
// Its checks read rows and so run on the main thread, with the main context.
#include "varek/foundation/Async.h"
#include "varek/model/entities/EmailAccountSnapshot.h"
#include "varek/model/entities/Message.h"
#include "varek/services/imap/IMAPValues.h"
#include "varek/store/ObjectContext.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace varek::services {

struct ServerDraftConversionSource {
    // The server draft is no longer the one that was pinned.
    class Unavailable : public std::runtime_error {
    public:
        Unavailable();
    };
    // The draft's From address is none of the account's senders.
    class SenderUnavailable : public std::runtime_error {
    public:
        SenderUnavailable();
    };

    store::Uuid messageID;
    store::Uuid mailboxID;
    model::EmailAccountSnapshot account;
    std::uint32_t uid = 0;
    // The mailbox's UIDVALIDITY as stored.
    std::optional<std::int64_t> epoch;
    std::string path;
    // The mailbox's name as the server listed it, when the row keeps one.
    std::optional<std::string> serverName;
    std::optional<store::Uuid> stableID;
    std::int64_t generation = 0;
    std::optional<std::string> contentHash;
    // The From address in its comparison form.
    std::string senderAddress;

    // Throws Unavailable when the message has no mailbox, the mailbox no
    // account, the UID is not a 32-bit server UID, or a move or deletion is
    // queued for it. Whether it is live or a server draft is the caller's
    // check (and validateCurrent's).
    static ServerDraftConversionSource capture(const model::Message& message);

    // Throws CancellationError for a cancelled task, else Unavailable unless
    // the message is still the pinned server draft of `context`.
    asio::awaitable<void> validateCurrent(model::Message message, store::ObjectContext& context) const;
    // The same comparison without the cancellation check, for code that
    // cannot wait (the save hook).
    void requireCurrent(const model::Message& message, const store::ObjectContext& context) const;

    IMAPMailboxAddress mailbox() const { return {path, serverName}; }

    // The UIDVALIDITY to fetch with. Throws VarekError (imap, messageNotFound)
    // when the mailbox had none usable.
    std::uint32_t uidValidity() const;

    // Gives the local copy `draft` this server draft's remote-draft identity,
    // so that it continues the draft's revisions. Checks first and writes
    // nothing when `message` changed (Unavailable) or `draftSenderAddress`
    // (the draft's chosen sender) is not the server draft's From address
    // (SenderUnavailable).
    void applyRemoteDraftIdentity(const model::Message& message, const store::ObjectContext& context,
                                  const std::optional<std::string>& draftSenderAddress, model::Message& draft) const;

    // The comparison form of a From address or sender identity address.
    static std::string comparableAddress(std::string_view address);
};

// A queued move or deletion holds the message: it is about to leave.
bool hasPendingMoveOrDelete(const model::Message& message);

} // namespace varek::services
