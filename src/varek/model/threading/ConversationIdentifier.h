#pragma once

#include "varek/model/entities/Message.h"
#include "varek/model/threading/ConversationIdentity.h"
#include "varek/store/persistence/MailEntityKeys.h"

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace varek::model {

// A stored conversation identity row: one normalized message identifier of
// one message, scoped to the message's account. Operations change rows and
// never save; they run on the queue of the context they are given.
class ConversationIdentifier {
public:
    static constexpr std::string_view entityName = "ConversationIdentifier";

    // The identity state in Message.conversationIdentityVersionRaw.
    static constexpr std::int64_t stateNotIndexed = 0;
    static constexpr std::int64_t stateIndexed = 1;
    static constexpr std::int64_t stateWithheld = 2;

    explicit ConversationIdentifier(store::ManagedObject& object) : object_(object) {}
    store::ManagedObject& object() const { return *object_; }

    store::Uuid messageID() const { return object_->get(store::keys::conversationIdentifier::messageID); }
    store::Uuid accountID() const { return object_->get(store::keys::conversationIdentifier::accountID); }
    std::string normalizedValue() const {
        return requiredText(*object_, store::keys::conversationIdentifier::normalizedValue);
    }

    // Brings the message's rows, state and fingerprint up to date. With
    // `identityHeadersNeedReview`, In-Reply-To, References and the thread
    // key are cleared first and the message is withheld. Throws only the
    // error of a failed row fetch.
    static void indexMessage(Message message, store::ObjectContext& context, bool identityHeadersNeedReview,
                             const std::vector<store::ManagedObject*>* prefetchedIdentifiers = nullptr,
                             std::int64_t* explicitFetchCounter = nullptr);
    static void deleteIdentifiers(Message message, store::ObjectContext& context,
                                  const std::vector<store::ManagedObject*>* prefetchedIdentifiers = nullptr,
                                  std::int64_t* explicitFetchCounter = nullptr);
    // Decided in memory, without any fetch.
    static bool needsReindex(Message message);

    struct BatchCounts {
        std::int64_t fetchCount = 0;
        std::int64_t recordCount = 0;
        bool operator==(const BatchCounts&) const = default;
    };

    // Indexes a page of applied messages with few, shared fetches sized by
    // grouped counts. Throws ConversationIdentityIndexError or the error of a
    // failed fetch; messages indexed before a failure stay changed, unsaved.
    // `useGroupedCounts` false runs the pairwise fallback of stores that
    // cannot count by group.
    static BatchCounts indexMessagesBatch(const std::vector<Message>& messages,
                                          const std::vector<Message>& messagesNeedingReview,
                                          store::ObjectContext& context, bool useGroupedCounts = true);

private:
    store::ObjectHandle object_;
};

class ConversationIdentityIndexError : public std::runtime_error {
public:
    ConversationIdentityIndexError()
        : std::runtime_error("A stored conversation identity exceeded the safe repair budget.") {}
};

} // namespace varek::model
