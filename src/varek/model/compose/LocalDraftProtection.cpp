#include "varek/model/compose/LocalDraftProtection.h"

#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/store/TransactionalMutation.h"

namespace varek::model {

namespace {

using Case = ProtectedLocalDraftPayloadError::Case;

std::vector<ProtectedLocalDraftRecipient> recipientsOf(const store::StringList& addresses) {
    std::vector<ProtectedLocalDraftRecipient> recipients;
    for (const auto& address : addresses) {
        recipients.push_back({std::nullopt, address});
    }
    return recipients;
}

} // namespace

bool isLocalOnlyDraft(const Message& message) {
    if (!message.isDraft() || message.uid() > 0) {
        return false;
    }
    const auto mailbox = message.mailbox();
    return mailbox && mailbox->specialUse() == MailboxType::drafts;
}

store::Uuid draftAccountID(const Message& message) {
    const auto mailbox = message.mailbox();
    const auto account = mailbox ? mailbox->account() : std::nullopt;
    if (!account) {
        throw ProtectedLocalDraftPayloadError(Case::missingOwner);
    }
    return account->id();
}

ProtectedLocalDraftPayload localDraftPayloadFromMessage(const Message& message) {
    ProtectedLocalDraftPayload payload;
    const auto html = message.htmlBody();
    payload.subject = message.subject();
    payload.body = html ? *html : message.textBody().value_or(std::string());
    payload.isHTML = html.has_value();
    payload.composeFormat = html ? ComposeFormat::richText : ComposeFormat::plainText;
    payload.to = recipientsOf(message.toAddresses());
    payload.cc = recipientsOf(message.ccAddresses());
    payload.bcc = recipientsOf(message.bccAddresses());
    payload.inReplyTo = message.inReplyTo();
    payload.references = message.references();
    payload.threadID = message.threadId();
    return payload;
}

void applyProtectedLocalDraftPayload(Message& message, const ProtectedLocalDraftPayload& payload,
                                     const store::Bytes& sealed) {
    message.object().set(store::keys::message::protectedLocalDraftPayloadData, sealed);
    auto& memory = message.memory();
    memory.cachedLocalDraftPayloadData = sealed;
    memory.cachedLocalDraftPayload = payload;
    message.setSubject(std::string());
    message.setSnippet(std::string());
    message.setToAddresses({});
    message.setCcAddresses({});
    message.setBccAddresses({});
    message.setReferences({});
    message.setTextBody(std::nullopt);
    message.setHtmlBody(std::nullopt);
    message.setInReplyTo(std::nullopt);
    message.setThreadId(std::nullopt);
}

ProtectedLocalDraftPayload decodeProtectedLocalDraftPayload(const Message& message) {
    LazyLocalFileKey key;
    return decodeProtectedLocalDraftPayload(message, key);
}

ProtectedLocalDraftPayload decodeProtectedLocalDraftPayload(const Message& message, LazyLocalFileKey& key) {
    if (!isLocalOnlyDraft(message)) {
        throw ProtectedLocalDraftPayloadError(Case::notLocalDraft);
    }
    const auto sealed = message.object().optional(store::keys::message::protectedLocalDraftPayloadData);
    if (!sealed) {
        throw ProtectedLocalDraftPayloadError(Case::missingPayload);
    }
    auto& memory = message.memory();
    if (memory.cachedLocalDraftPayloadData == sealed) {
        if (const auto* cached = std::any_cast<ProtectedLocalDraftPayload>(&memory.cachedLocalDraftPayload)) {
            return *cached;
        }
    }
    auto payload = ProtectedLocalDraftPayload::open(*sealed, message.id(), draftAccountID(message), key);
    memory.cachedLocalDraftPayloadData = sealed;
    memory.cachedLocalDraftPayload = payload;
    return payload;
}

int protectLegacyDrafts(store::ObjectContext& context) {
    LazyLocalFileKey key;
    auto pass = [&context, &key] {
        store::FetchRequest request(
            std::string(Message::entityName),
            store::Predicate::equal("isDraft", true) &&
                store::Predicate::compare("uid", store::Predicate::Op::lessOrEqual, std::int64_t{0}) &&
                store::Predicate::isNil("protectedLocalDraftPayloadData"));
        int sealedCount = 0;
        for (auto* row : context.fetch(request)) {
            Message draft(*row);
            if (!isLocalOnlyDraft(draft)) {
                continue; // a draft outside a drafts mailbox stays as it is
            }
            const auto accountID = draftAccountID(draft);
            const auto payload = localDraftPayloadFromMessage(draft);
            const auto sealed = payload.sealVerified(draft.id(), accountID, key);
            applyProtectedLocalDraftPayload(draft, payload, sealed);
            ++sealedCount;
        }
        return sealedCount;
    };
    return store::saveTransactionally(context, pass);
}

} // namespace varek::model
