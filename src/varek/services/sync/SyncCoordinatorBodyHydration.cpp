// Fetching the body of one stored message for the rules and the smart-folder
// body pages, written into the message only while the message, its mailbox
// and its account are still the ones the fetch was started for.
#include "varek/foundation/CancellationError.h"
#include "varek/foundation/VarekError.h"
#include "varek/model/actions/MessagePendingAction.h"
#include "varek/model/entities/MessageContentSource.h"
#include "varek/services/imap/EmailAccountManager.h"
#include "varek/services/imap/IMAPService.h"
#include "varek/services/sync/SyncCoordinator.h"
#include "varek/store/persistence/MailEntityKeys.h"

namespace varek::services {

namespace {

SyncCoordinatorError messageChanged() { return SyncCoordinatorError(SyncCoordinatorError::Case::messageChanged); }

std::vector<model::IMAPAttachmentInfo> storedAttachments(const std::vector<IMAPAttachmentInfo>& fetched) {
    std::vector<model::IMAPAttachmentInfo> parts;
    parts.reserve(fetched.size());
    for (const auto& part : fetched) {
        parts.push_back({part.filename, part.mimeType, part.size, part.partId, part.contentId});
    }
    return parts;
}

void writeBody(model::Message& message, const IMAPMessageBody& body) {
    message.setTextBody(body.textBody);
    message.setHtmlBody(body.htmlBody);
    message.setBodyFetched(true);
    message.setIsEncrypted(body.isEncrypted);
    message.setIsSigned(body.isSigned);
    if (body.isSMIME) {
        message.object().set(store::keys::message::encryptionTypeRaw, std::string("smime"));
    } else if (body.isSigned || body.isEncrypted) {
        message.object().set(store::keys::message::encryptionTypeRaw, std::string("pgp"));
    }
}

} // namespace

asio::awaitable<void> SyncCoordinator::ensureBodySourceIsCurrent(const model::MessageContentSource& source,
                                                                 const model::Message& message, bool wasDraft) {
    co_await foundation::throwIfCancelled();
    if (!source.isCurrent(message)) throw messageChanged();
    if (model::isPendingMoveOrDelete(message.pendingActionRaw())) throw messageChanged();
    if (message.isDraft() != wasDraft) throw messageChanged();
    auto& object = message.object();
    if (object.optional(store::keys::message::protectedLocalDraftPayloadData) ||
        object.optional(store::keys::message::protectedRemoteDraftRevisionData)) {
        throw messageChanged();
    }
}

asio::awaitable<void> SyncCoordinator::hydrateMessageBody(model::Message message) {
    const auto self = shared_from_this();
    const auto context = modelContext.peek();
    if (message.object().context() != context.get() || message.object().isDeleted()) throw messageChanged();
    const auto mailbox = message.mailbox();
    const auto account = mailbox ? mailbox->account() : std::nullopt;
    if (!account) throw messageChanged();

    const auto source = model::MessageContentSource::capture(message);
    if (!source) {
        if (message.bodyFetched()) co_return;
        throw foundation::VarekError(foundation::VarekError::Domain::imap,
                                     foundation::VarekError::Code::messageNotFound, "Message exists only on this Mac");
    }
    if (!account->isEnabled()) throw SyncCoordinatorError(SyncCoordinatorError::Case::accountDisabled);

    const auto lease = beginAccountActivity(account->id());
    const bool wasDraft = message.isDraft();
    const auto checkCurrent = [&]() -> asio::awaitable<void> {
        co_await ensureAccountCanSync(*account);
        co_await ensureBodySourceIsCurrent(*source, message, wasDraft);
    };
    try {
        co_await checkCurrent();
        IMAPMessageBody body;
        if (messageBodyLoader_) {
            body = co_await messageBodyLoader_(source->accountConfiguration, source->uid, source->mailboxPath);
        } else {
            const auto service = co_await accountManager_->imapService(source->accountConfiguration);
            co_await checkCurrent();
            const auto uidValidity = source->requiredUIDValidity();
            body = co_await service->fetchMessageBody(
                source->uid, IMAPMailboxAddress(source->mailboxPath, mailbox->serverName()), uidValidity);
        }
        // Other main-thread work ran while the body was on its way.
        co_await checkCurrent();
        writeBody(message, body);
        if (context) message.reconcileAttachments(storedAttachments(body.attachments), *context);
        if (recordMessageBodyAccess) recordMessageBodyAccess(message.id(), now());
    } catch (...) {
        endAccountActivity(lease);
        throw;
    }
    endAccountActivity(lease);
}

} // namespace varek::services
