#include "varek/services/drafts/ServerDraftConversionSource.h"

#include "varek/foundation/CancellationError.h"
#include "varek/foundation/EmailAddress.h"
#include "varek/foundation/Localization.h"
#include "varek/foundation/UnicodeText.h"
#include "varek/foundation/VarekError.h"
#include "varek/model/compose/RemoteDraftSync.h"
#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/services/actions/PendingActionStates.h"

namespace varek::services {
namespace {

namespace messageKeys = store::keys::message;
using foundation::Localization;

bool inContext(const store::ManagedObject& object, const store::ObjectContext& context) {
    return object.context() == &context && !object.isDeleted();
}

} // namespace

ServerDraftConversionSource::Unavailable::Unavailable()
    : std::runtime_error(Localization::text(
          "draft.error.source_changed",
          "This server draft changed while it was being opened. Synchronize the account, then try again.")) {}

ServerDraftConversionSource::SenderUnavailable::SenderUnavailable()
    : std::runtime_error(Localization::text("draft.error.sender_unavailable",
                                            "This draft\u2019s From address is not configured for this account. Add "
                                            "that sender identity in Settings before continuing the draft.")) {}

bool hasPendingMoveOrDelete(const model::Message& message) {
    return model::messagePendingActionFromRawValue(message.pendingActionRaw()).has_value();
}

std::string ServerDraftConversionSource::comparableAddress(std::string_view address) {
    return foundation::lowercased(foundation::normalizeEmailAddress(address));
}

ServerDraftConversionSource ServerDraftConversionSource::capture(const model::Message& message) {
    const auto mailbox = message.mailbox();
    if (!mailbox) throw Unavailable();
    const auto account = mailbox->account();
    if (!account) throw Unavailable();
    const auto uid = model::storedUID(message.uid());
    if (!uid || hasPendingMoveOrDelete(message)) throw Unavailable();

    auto& object = message.object();
    ServerDraftConversionSource source;
    source.messageID = message.id();
    source.mailboxID = mailbox->id();
    source.account = account->snapshot();
    source.uid = *uid;
    source.epoch = mailbox->uidValidity();
    source.path = mailbox->path();
    source.serverName = mailbox->serverName();
    source.stableID = object.optional(messageKeys::remoteDraftStableID);
    source.generation = object.optional(messageKeys::remoteDraftGeneration).value_or(0);
    source.contentHash = object.optional(messageKeys::remoteDraftContentHash);
    source.senderAddress = comparableAddress(message.fromAddress());
    return source;
}

asio::awaitable<void> ServerDraftConversionSource::validateCurrent(model::Message message,
                                                                   store::ObjectContext& context) const {
    co_await foundation::throwIfCancelled();
    requireCurrent(message, context);
}

void ServerDraftConversionSource::requireCurrent(const model::Message& message,
                                                 const store::ObjectContext& context) const {
    auto& object = message.object();
    const bool messageHolds = inContext(object, context) && message.isServerDraft() && message.id() == messageID &&
                              !hasPendingMoveOrDelete(message) && model::storedUID(message.uid()) == uid;
    if (!messageHolds) throw Unavailable();

    const auto mailbox = message.mailbox();
    if (!mailbox || !inContext(mailbox->object(), context) || mailbox->id() != mailboxID || mailbox->path() != path ||
        mailbox->uidValidity() != epoch) {
        throw Unavailable();
    }
    const auto owner = mailbox->account();
    if (!owner || !inContext(owner->object(), context) || owner->isLocalArchive()) throw Unavailable();
    const auto current = owner->snapshot();
    if (current.id != account.id || current.emailAddress != account.emailAddress ||
        current.username != account.username || current.imapHost != account.imapHost ||
        current.imapPort != account.imapPort || current.imapUseImplicitTLS != account.imapUseImplicitTLS ||
        current.imapResponseLiteralLimitMB != account.imapResponseLiteralLimitMB) {
        throw Unavailable();
    }

    if (object.optional(messageKeys::remoteDraftStableID) != stableID ||
        object.optional(messageKeys::remoteDraftGeneration).value_or(0) != generation ||
        object.optional(messageKeys::remoteDraftContentHash) != contentHash ||
        comparableAddress(message.fromAddress()) != senderAddress) {
        throw Unavailable();
    }
}

std::uint32_t ServerDraftConversionSource::uidValidity() const {
    if (epoch && *epoch >= 1 && *epoch <= 4'294'967'295) return static_cast<std::uint32_t>(*epoch);
    throw foundation::VarekError(foundation::VarekError::Domain::imap, foundation::VarekError::Code::messageNotFound,
                                 Localization::text("message.reader.mailbox_sync_required",
                                                    "Sync this account before loading the message, then try again."));
}

void ServerDraftConversionSource::applyRemoteDraftIdentity(const model::Message& message,
                                                           const store::ObjectContext& context,
                                                           const std::optional<std::string>& draftSenderAddress,
                                                           model::Message& draft) const {
    requireCurrent(message, context);
    if (!draftSenderAddress || comparableAddress(*draftSenderAddress) != senderAddress) throw SenderUnavailable();

    auto& row = draft.object();
    row.set(messageKeys::remoteDraftStableID, stableID.value_or(store::Uuid::random()));
    row.set(messageKeys::remoteDraftGeneration, generation < 1 ? std::int64_t{0} : generation);
    row.set(messageKeys::remoteDraftContentHash, contentHash);
    row.set(messageKeys::remoteDraftMailboxPath, path);
    if (epoch && *epoch >= 1 && *epoch <= 4'294'967'295) {
        draft.setRemoteDraftServerIdentity(model::RemoteDraftServerIdentity{static_cast<std::uint32_t>(*epoch), uid});
    } else {
        draft.setRemoteDraftServerIdentity(std::nullopt);
    }
    row.set(messageKeys::remoteDraftSyncStateRaw,
            std::string(model::rawValue(model::RemoteDraftPersistentState::synchronized)));
    row.set(messageKeys::remoteDraftConflictData, std::optional<store::Bytes>());
    row.set(messageKeys::remoteDraftLastErrorCodeRaw, std::optional<std::string>());
}

} // namespace varek::services
