#pragma once
// Index and header pages of one mailbox for the search, the smart folders
// and the conversations. Each checks the target against the stored mailbox
// (MailSearchProviderError targetUnavailable), refuses a disabled account
// (SyncCoordinatorError accountDisabled), holds an activity lease for its
// run and re-checks the account after each wait. The index steps refuse a
// UIDVALIDITY that differs from the caller's or the stored one
// (mailboxEpochChanged) and store one the mailbox lacks; the page steps
// refuse pages past their safety limits (a VarekError of domain imap, code
// fetchFailed) before any other work.
//
// Owned by the coordinator it works over and reached through its
// resultPages(); every member runs on the main thread.
#include "varek/foundation/Async.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/services/imap/IMAPMessageBody.h"
#include "varek/services/search/MailSearchRemoteWork.h"
#include "varek/services/search/SmartFolderServerProviding.h"
#include "varek/services/threading/ConversationServerLookup.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace varek::services {

class SyncCoordinator;

class ServerResultPages {
public:
    explicit ServerResultPages(SyncCoordinator& coordinator) : coordinator_(coordinator) {}
    ServerResultPages(const ServerResultPages&) = delete;
    ServerResultPages& operator=(const ServerResultPages&) = delete;

    asio::awaitable<MailSearchServerIndex> fetchSearchServerIndex(std::string query, model::SearchScope scope,
                                                                  MailSearchTarget target);
    // Stores the fetched headers as rows of the mailbox before it answers.
    asio::awaitable<std::vector<MailSearchServerHit>> fetchSearchHeaderPage(std::vector<std::uint32_t> uids,
                                                                            std::optional<std::uint32_t> uidValidity,
                                                                            MailSearchTarget target);
    // No identifiers: the target's UIDVALIDITY and no UIDs, without a lookup.
    asio::awaitable<MailSearchServerIndex> fetchConversationIdentifierPage(std::vector<std::string> identifiers,
                                                                           MailSearchTarget target);
    // Writes nothing; the repository stores the hits itself.
    asio::awaitable<std::vector<ConversationServerHit>>
    fetchConversationHeaderPage(std::vector<std::uint32_t> uids, std::optional<std::uint32_t> uidValidity,
                                MailSearchTarget target);
    // Refuses a local archive before the lease as well.
    asio::awaitable<MailSearchServerIndex> fetchSmartFolderServerIndex(SmartFolderServerPredicate predicate,
                                                                       MailSearchTarget target);
    // Fetches the page's headers (through fetchSearchHeaderPage), evaluates
    // the stored rows of those UIDs, highest first, fetching a body only
    // where a condition needs it, and saves. A body that cannot be fetched
    // is counted, not thrown.
    asio::awaitable<SmartFolderPageOutcome> fetchSmartFolderPage(std::vector<std::uint32_t> uids,
                                                                 std::optional<std::uint32_t> uidValidity,
                                                                 SmartFolderQueryDefinition definition,
                                                                 MailSearchTarget target);
    // These pages in the roles their clients hold as their server provider;
    // each keeps the coordinator alive while held.
    std::shared_ptr<MailSearchServerProviding> searchServerProvider();
    std::shared_ptr<ConversationServerProviding> conversationServerProvider();
    std::shared_ptr<SmartFolderServerProviding> smartFolderServerProvider();

private:
    // Writes a search page's headers: on a private context saved at once, or
    // straight into the main context while the mailbox row is unsaved.
    asio::awaitable<void> upsertSearchResultHeaders(std::vector<IMAPMessageHeader> headers, model::Mailbox mailbox);

    SyncCoordinator& coordinator_;
};

} // namespace varek::services
