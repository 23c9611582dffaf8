#pragma once
// The server half of a conversation: what the server provider answers for
// one mailbox, the checks a header page passes before its hits are stored,
// and the identifiers that fetched headers add to a conversation.

#include "varek/foundation/Async.h"
#include "varek/services/imap/IMAPValues.h"
#include "varek/services/search/MailSearchValues.h"
#include "varek/services/threading/ConversationMembership.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace varek::services {

// One server message of a conversation: where it is and its header.
struct ConversationServerHit {
    RemoteMessageKey key;
    IMAPMessageHeader header;

    bool operator==(const ConversationServerHit&) const = default;
};

// How the repository reaches the server, one mailbox and one page at a time
// (the sync coordinator in the application). Both run on the main thread
// and throw; a cancelled task ends them with CancellationError.
class ConversationServerProviding {
public:
    virtual ~ConversationServerProviding() = default;
    // The UIDs of the target's messages whose Message-ID, In-Reply-To or
    // References names one of at most 20 normalized identifiers.
    virtual asio::awaitable<MailSearchServerIndex> fetchConversationIdentifierPage(std::vector<std::string> identifiers,
                                                                                 MailSearchTarget target) = 0;
    // The headers of at most 100 UIDs, one hit per header in the server's
    // order; keys carry `uidValidity`, else the one the selection reported.
    virtual asio::awaitable<std::vector<ConversationServerHit>>
    fetchConversationHeaderPage(std::vector<std::uint32_t> uids, std::optional<std::uint32_t> uidValidity,
                                MailSearchTarget target) = 0;
};

struct ConversationServerLimits {
    static constexpr std::size_t identifiersPerSearch = 20;
    static constexpr std::size_t uidsPerSearchResult = 5000;
    static constexpr std::size_t conversationSize = 5000;
    static constexpr std::size_t uidsPerHeaderPage = 100;
    static constexpr std::size_t knownIdentifiers = 20000;
};

// The normalized identifiers the headers carry; a header whose identifiers
// break the identity index's limits adds none.
ConversationKeys identifierKeysOfHeaders(const std::vector<IMAPMessageHeader>& headers);

// The page's hits without repeated keys, in their order. Throws
// ConversationRepositoryError: invalidRemoteIdentity when a hit names
// another account, mailbox, UIDVALIDITY or an unrequested UID (tested for
// every hit first), incompleteServerResponse when a requested UID has no hit.
std::vector<ConversationServerHit> validatedServerHits(const std::vector<ConversationServerHit>& hits,
                                                       const std::unordered_set<std::uint32_t>& requestedUIDs,
                                                       std::optional<std::uint32_t> uidValidity,
                                                       const MailSearchTarget& target);

} // namespace varek::services
