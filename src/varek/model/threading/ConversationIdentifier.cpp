#include "varek/model/threading/ConversationIdentifier.h"

#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/Mailbox.h"

#include <set>

namespace varek::model {
namespace {

std::optional<store::Uuid> accountIDOf(const Message& message) {
    auto mailbox = message.mailbox();
    if (!mailbox) return std::nullopt;
    auto account = mailbox->account();
    if (!account) return std::nullopt;
    return account->object().optional(store::keys::conversationIdentifier::id);
}

std::optional<ConversationIdentity> identityOf(const Message& message) {
    return computeConversationIdentity(message.messageId(), message.inReplyTo(), message.references());
}

std::vector<store::ManagedObject*> existingRows(const Message& message, store::ObjectContext& context,
                                                const std::vector<store::ManagedObject*>* prefetched,
                                                std::int64_t* fetchCounter) {
    if (prefetched) return *prefetched;
    store::ManagedObject& object = message.object();
    if (object.isInserted()) return object.toMany("conversationIdentifiers");
    // A saved message's relationship is never loaded just to find its rows.
    if (fetchCounter) ++*fetchCounter;
    store::FetchRequest request;
    request.entityName = std::string(ConversationIdentifier::entityName);
    request.predicate = store::Predicate::equal("messageID", object.get(store::keys::message::id));
    request.batchSize = 128;
    return context.fetch(request);
}

} // namespace

void ConversationIdentifier::deleteIdentifiers(Message message, store::ObjectContext& context,
                                               const std::vector<store::ManagedObject*>* prefetchedIdentifiers,
                                               std::int64_t* explicitFetchCounter) {
    for (store::ManagedObject* row : existingRows(message, context, prefetchedIdentifiers, explicitFetchCounter)) {
        if (!row->isDeleted()) context.deleteObject(*row);
    }
}

void ConversationIdentifier::indexMessage(Message message, store::ObjectContext& context,
                                          bool identityHeadersNeedReview,
                                          const std::vector<store::ManagedObject*>* prefetchedIdentifiers,
                                          std::int64_t* explicitFetchCounter) {
    store::ManagedObject& object = message.object();
    if (object.context() != &context || object.isDeleted()) return;
    if (identityHeadersNeedReview) {
        message.setInReplyTo(std::nullopt);
        message.setReferences({});
        message.setThreadId(std::nullopt);
    }
    auto accountID = accountIDOf(message);
    if (!accountID) {
        deleteIdentifiers(message, context, prefetchedIdentifiers, explicitFetchCounter);
        message.setConversationIdentityVersionRaw(stateWithheld);
        message.setConversationIdentityFingerprint(std::nullopt);
        return;
    }
    std::optional<ConversationIdentity> identity;
    if (!identityHeadersNeedReview) identity = identityOf(message);
    std::optional<std::string> fingerprint;
    if (identity) {
        fingerprint = conversationFingerprint(accountID->toString(), identity->digest);
        if (message.conversationIdentityVersionRaw() == stateIndexed &&
            message.conversationIdentityFingerprint() == fingerprint)
            return;
    }
    std::set<std::string> target;
    if (identity) target.insert(identity->identifiers.begin(), identity->identifiers.end());

    for (store::ManagedObject* row : existingRows(message, context, prefetchedIdentifiers, explicitFetchCounter)) {
        if (row->isDeleted()) continue;
        auto kept = target.find(requiredText(*row, store::keys::conversationIdentifier::normalizedValue));
        if (kept != target.end()) {
            if (row->optional(store::keys::conversationIdentifier::accountID) != accountID)
                row->set(store::keys::conversationIdentifier::accountID, *accountID);
            if (row->toOne("message") != &object) row->setToOne("message", &object);
            target.erase(kept);
        } else {
            context.deleteObject(*row);
        }
    }
    store::Uuid messageID = object.get(store::keys::message::id);
    for (const std::string& value : target) {
        store::ManagedObject& row = insertEntity(context, entityName);
        row.set(store::keys::conversationIdentifier::messageID, messageID);
        row.set(store::keys::conversationIdentifier::accountID, *accountID);
        row.set(store::keys::conversationIdentifier::normalizedValue, value);
        row.setToOne("message", &object);
    }
    if (identity) {
        message.setConversationIdentityVersionRaw(stateIndexed);
        message.setConversationIdentityFingerprint(fingerprint);
    } else {
        message.setConversationIdentityVersionRaw(stateWithheld);
        message.setConversationIdentityFingerprint(std::nullopt);
    }
}

bool ConversationIdentifier::needsReindex(Message message) {
    auto accountID = accountIDOf(message);
    if (!accountID) return true;
    auto identity = identityOf(message);
    if (!identity) return true;
    return !(message.conversationIdentityVersionRaw() == stateIndexed &&
             message.conversationIdentityFingerprint() ==
                 conversationFingerprint(accountID->toString(), identity->digest));
}

} // namespace varek::model
