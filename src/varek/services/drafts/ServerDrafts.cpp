// Opening a synchronized server draft as a local working copy that
// continues it: the body and attachments are made local (from disk where
// they already are, else from the server), the copy is saved through the
// compose model with the server draft's remote-draft identity, and the
// server draft is re-checked after every wait so that a change made
// meanwhile stops the copy instead of forking the draft.
#include "varek/services/drafts/ServerDrafts.h"

#include "varek/foundation/ComposedHTML.h"
#include "varek/foundation/VarekError.h"
#include "varek/services/imap/EmailAccountManager.h"
#include "varek/services/imap/IMAPService.h"
#include "varek/services/sync/MailboxDataHelpers.h"
#include "varek/services/sync/SyncCoordinator.h"
#include "varek/store/SecureAttachmentFileStore.h"

namespace varek::services {
namespace {

using foundation::VarekError;

VarekError notAServerDraft() {
    return VarekError(VarekError::Domain::imap, VarekError::Code::operationNotSupported,
                      "Only a synchronized server draft can seed a local working copy");
}

VarekError encryptedDraft() {
    return VarekError(VarekError::Domain::imap, VarekError::Code::operationNotSupported,
                      "Encrypted server drafts cannot be converted into editable content");
}

void requireEnabled(const model::EmailAccount& account) {
    if (!account.isEnabled()) throw SyncCoordinatorError(SyncCoordinatorError::Case::accountDisabled);
}

std::vector<model::IMAPAttachmentInfo> attachmentRows(const std::vector<IMAPAttachmentInfo>& parts) {
    std::vector<model::IMAPAttachmentInfo> rows;
    rows.reserve(parts.size());
    for (const auto& part : parts)
        rows.push_back({part.filename, part.mimeType, part.size, part.partId, part.contentId});
    return rows;
}

std::vector<model::EmailRecipient> recipients(const store::StringList& addresses) {
    std::vector<model::EmailRecipient> result;
    result.reserve(addresses.size());
    for (const auto& address : addresses)
        result.push_back({store::Uuid::random(), std::nullopt, address});
    return result;
}

// The id of the account's first identity whose address is the draft's From
// address. An account without identities sends as its own address alone.
std::optional<store::Uuid> senderIdentity(const model::EmailAccount& account,
                                          const ServerDraftConversionSource& source) {
    const auto identities = account.sortedIdentities();
    for (const auto& identity : identities) {
        if (ServerDraftConversionSource::comparableAddress(identity.emailAddress()) == source.senderAddress) {
            return identity.id();
        }
    }
    if (!identities.empty() ||
        ServerDraftConversionSource::comparableAddress(account.emailAddress()) != source.senderAddress) {
        throw ServerDraftConversionSource::SenderUnavailable();
    }
    return std::nullopt;
}

std::shared_ptr<model::DraftComposition> localDraft(const model::Message& message, const model::EmailAccount& account,
                                                    const std::optional<store::Uuid>& sender,
                                                    std::vector<model::PendingAttachment> attachments) {
    auto draft = std::make_shared<model::DraftComposition>(account, model::CompositionMode::newMessage, std::nullopt);
    draft->account.set(account);
    draft->senderIdentityID.set(sender);
    draft->to.set(recipients(message.toAddresses()));
    draft->cc.set(recipients(message.ccAddresses()));
    draft->bcc.set(recipients(message.bccAddresses()));
    draft->subject.set(message.subject());
    if (const auto html = message.htmlBody(); html && !html->empty()) {
        draft->body.set(foundation::htmlBodyFromComposedText(*html, true));
        draft->composeFormat.set(model::ComposeFormat::richText);
        draft->isHTML.set(true);
    } else {
        draft->body.set(message.textBody().value_or(std::string()));
        draft->composeFormat.set(model::ComposeFormat::plainText);
        draft->isHTML.set(false);
    }
    // The stored body already holds whatever signature the draft had.
    draft->includeSignature.set(false);
    draft->attachments.set(std::move(attachments));
    draft->inReplyTo.set(message.inReplyTo());
    draft->references.set(message.references());
    return draft;
}

} // namespace

ServerDrafts::ServerDrafts(SyncCoordinator& coordinator, Dependencies dependencies)
    : coordinator_(coordinator), draftAttachmentFileStore_(dependencies.draftAttachmentFileStore) {}

store::SecureAttachmentFileStore& ServerDrafts::draftAttachmentFileStore() const {
    return draftAttachmentFileStore_ ? *draftAttachmentFileStore_ : store::SecureAttachmentFileStore::shared();
}

void ServerDrafts::setServerDraftLocalCopySaver(std::shared_ptr<ServerDraftLocalCopySaving> saver) {
    serverDraftLocalCopySaver_ = std::move(saver);
}

void ServerDrafts::setServerDraftAttachmentFolders(ServerDraftAttachmentFolders folders) {
    serverDraftAttachmentFolders_ = std::move(folders);
}

asio::awaitable<model::Message> ServerDrafts::openServerDraftAsLocalCopy(model::Message message) {
    const auto self = coordinator_.shared_from_this();
    const auto context = coordinator_.modelContext.peek();
    if (!context || message.object().context() != context.get() || message.object().isDeleted() ||
        !message.isServerDraft()) {
        throw notAServerDraft();
    }
    const auto mailbox = message.mailbox();
    const auto account = mailbox ? mailbox->account() : std::nullopt;
    if (!account) throw notAServerDraft();

    const auto lease = coordinator_.beginAccountActivity(account->id());
    std::exception_ptr failure;
    std::optional<model::Message> copy;
    try {
        copy = co_await makeServerDraftLocalCopy(message, *account, context);
    } catch (...) {
        failure = std::current_exception();
    }
    coordinator_.endAccountActivity(lease);
    if (failure) std::rethrow_exception(failure);
    co_return *copy;
}

asio::awaitable<model::Message> ServerDrafts::makeServerDraftLocalCopy(model::Message message,
                                                                       model::EmailAccount account,
                                                                       std::shared_ptr<store::ObjectContext> context) {
    const auto source = ServerDraftConversionSource::capture(message);
    co_await source.validateCurrent(message, *context);
    const auto sender = senderIdentity(account, source);

    std::shared_ptr<IMAPService> service;
    const bool hasAttachmentRows = !serverDraftAttachmentDescriptors(message).empty();
    if (message.bodyFetched() && (!message.hasAttachments() || hasAttachmentRows)) {
        if (message.isEncrypted()) throw encryptedDraft();
    } else {
        requireEnabled(account);
        co_await coordinator_.ensureAccountCanSync(account);
        const auto uidValidity = source.uidValidity();
        IMAPMessageBody body;
        if (const auto& loader = coordinator_.messageBodyLoader()) {
            body = co_await loader(source.account, source.uid, source.path);
        } else {
            service = co_await coordinator_.accountManager()->imapService(source.account);
            co_await source.validateCurrent(message, *context);
            co_await coordinator_.ensureAccountCanSync(account);
            body = co_await service->fetchMessageBody(source.uid, source.mailbox(), uidValidity);
        }
        co_await source.validateCurrent(message, *context);
        co_await coordinator_.ensureAccountCanSync(account);
        // Encrypted content cannot become editable text.
        if (body.isEncrypted) throw encryptedDraft();
        message.setTextBody(body.textBody);
        message.setHtmlBody(body.htmlBody);
        message.setBodyFetched(true);
        message.setIsEncrypted(false);
        message.setIsSigned(body.isSigned);
        message.reconcileAttachments(attachmentRows(body.attachments), *context);
    }

    auto attachments = co_await collectServerDraftAttachments(source, message, context, account, service);
    const auto saver = serverDraftLocalCopySaver_;
    if (!saver) {
        throw VarekError(VarekError::Domain::system, VarekError::Code::fileSystemError,
                         "Could not persist the local draft copy");
    }
    const auto draft = localDraft(message, account, sender, std::move(attachments));
    // Named: g++ 12 destroys a closure that is a temporary of a co_await
    // expression twice.
    const ServerDraftLocalCopySaving::SaveHook hook = [source, message, context, draft](model::Message& localDraft) {
        source.applyRemoteDraftIdentity(message, *context, draft->senderEmailAddress(), localDraft);
    };
    auto outcome = co_await saver->saveLocalCopy(context, draft, draftAttachmentFileStore(), hook);
    if (outcome.draft) co_return *outcome.draft;
    throw VarekError(VarekError::Domain::system, VarekError::Code::fileSystemError,
                     outcome.failureText.value_or("Could not persist the local draft copy"));
}

asio::awaitable<std::vector<model::PendingAttachment>>
ServerDrafts::collectServerDraftAttachments(ServerDraftConversionSource source, model::Message message,
                                            std::shared_ptr<store::ObjectContext> context, model::EmailAccount account,
                                            std::shared_ptr<IMAPService>& service) {
    std::vector<model::PendingAttachment> collected;
    ServerDraftAttachmentBudget budget;
    for (const auto& descriptor : serverDraftAttachmentDescriptors(message)) {
        std::optional<std::vector<std::uint8_t>> bytes;
        if (descriptor.localPath) {
            // Only the path text leaves the main thread. A file that is gone,
            // no longer opens or lies outside our folders is downloaded.
            const std::function<asio::awaitable<std::vector<std::uint8_t>>()> read =
                [path = *descriptor.localPath,
                 folders = serverDraftAttachmentFolders_]() -> asio::awaitable<std::vector<std::uint8_t>> {
                co_return readServerDraftAttachmentFile(path, folders);
            };
            try {
                bytes = co_await awaitDetachedDataTask<std::vector<std::uint8_t>>(
                    read, coordinator_.blockingPool().executor());
            } catch (...) {
                bytes.reset();
            }
            if (bytes) co_await source.validateCurrent(message, *context);
        }
        if (!bytes) {
            co_await source.validateCurrent(message, *context);
            if (!service) {
                requireEnabled(account);
                (void)source.uidValidity();
                co_await coordinator_.ensureAccountCanSync(account);
                auto obtained = co_await coordinator_.accountManager()->imapService(source.account);
                co_await source.validateCurrent(message, *context);
                co_await coordinator_.ensureAccountCanSync(account);
                (void)source.uidValidity();
                service = std::move(obtained);
            } else {
                co_await coordinator_.ensureAccountCanSync(account);
            }
            // The service's own gate puts the download in line behind the
            // connection's other mailbox operations.
            const auto data =
                co_await service->fetchAttachmentData(source.uid, descriptor.partID, source.mailbox(), source.uidValidity());
            co_await coordinator_.ensureAccountCanSync(account);
            bytes.emplace(data.begin(), data.end());
        }
        budget.add(static_cast<std::int64_t>(bytes->size()));
        collected.push_back(pendingAttachment(descriptor, std::move(*bytes)));
    }
    co_return collected;
}

} // namespace varek::services
