// Server index and header pages of one mailbox for the search, the smart
// folders and the conversations; a smart-folder page also evaluates the
// stored rows of its UIDs, fetching a body only where a condition needs it.
// Every step checks the target against the stored mailbox, holds an activity
// lease on the account for its whole run and re-checks the account after
// each wait; a changed UIDVALIDITY is refused, never written over.
#include "varek/services/resultpages/ServerResultPages.h"

#include "varek/foundation/CancellationError.h"
#include "varek/foundation/VarekError.h"
#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/model/rules/RuleMessageFields.h"
#include "varek/services/imap/EmailAccountManager.h"
#include "varek/services/imap/IMAPIdleSteps.h"
#include "varek/services/imap/IMAPService.h"
#include "varek/services/sync/MailboxDataHelpers.h"
#include "varek/services/sync/ServerHeaderUpsert.h"
#include "varek/services/sync/SyncCoordinator.h"
#include "varek/store/ObjectContext.h"
#include "varek/store/PersistentStore.h"
#include "varek/store/StoreError.h"

#include <algorithm>
#include <functional>
#include <set>

namespace varek::services {

namespace {

using foundation::VarekError;

constexpr std::size_t searchPageLimit = 500;
constexpr std::size_t conversationPageLimit = 100;
constexpr std::size_t conversationIdentifierLimit = 20;

// Ends the lease on every way out of the step that took it.
class ActivityLease {
public:
    ActivityLease(SyncCoordinator& coordinator, const store::Uuid& accountID)
        : coordinator_(coordinator), lease_(coordinator.beginAccountActivity(accountID)) {}
    ~ActivityLease() { coordinator_.endAccountActivity(lease_); }
    ActivityLease(const ActivityLease&) = delete;
    ActivityLease& operator=(const ActivityLease&) = delete;

private:
    SyncCoordinator& coordinator_;
    SyncAccountActivityLease lease_;
};

struct OpenedTarget {
    model::Mailbox mailbox;
    model::EmailAccount account;
    std::shared_ptr<IMAPService> service;
};

[[noreturn]] void refuseTarget() { throw MailSearchProviderError(MailSearchProviderError::Case::targetUnavailable); }

[[noreturn]] void refuseEpoch() { throw MailSearchProviderError(MailSearchProviderError::Case::mailboxEpochChanged); }

void refuseOversizedPage(std::size_t count, std::size_t limit, const char* text) {
    if (count > limit) throw VarekError(VarekError::Domain::imap, VarekError::Code::fetchFailed, std::string(text));
}

std::optional<std::uint32_t> storedUIDValidity(const model::Mailbox& mailbox) {
    if (const auto stored = mailbox.uidValidity()) return static_cast<std::uint32_t>(*stored);
    return std::nullopt;
}

// The stored mailbox the target names, with the account it must belong to.
model::Mailbox checkedMailbox(SyncCoordinator& coordinator, const MailSearchTarget& target) {
    const auto mailbox = coordinator.fetchMailboxByID(target.mailboxID);
    if (!mailbox || mailbox->path() != target.mailboxPath) refuseTarget();
    const auto account = mailbox->account();
    if (!account || account->id() != target.accountID) refuseTarget();
    return *mailbox;
}

// Steps shared by every index and page step: the target checked, the lease
// taken into `lease`, the account's service obtained between two checks.
asio::awaitable<OpenedTarget> openTarget(SyncCoordinator& coordinator, const MailSearchTarget& target,
                                         bool refuseLocalArchive, std::optional<ActivityLease>& lease) {
    const auto mailbox = checkedMailbox(coordinator, target);
    const auto account = *mailbox.account();
    if (!account.isEnabled() || (refuseLocalArchive && account.isLocalArchive()))
        throw SyncCoordinatorError(SyncCoordinatorError::Case::accountDisabled);
    lease.emplace(coordinator, account.id());
    co_await coordinator.ensureAccountCanSync(account);
    const auto manager = coordinator.accountManager();
    if (!manager) refuseTarget();
    auto service = co_await manager->imapService(account.snapshot());
    co_await coordinator.ensureAccountCanSync(account);
    co_return OpenedTarget{mailbox, account, std::move(service)};
}

using ServerQuestion = std::function<asio::awaitable<IMAPService::SearchResult>(IMAPService&, IMAPMailboxAddress path)>;

asio::awaitable<MailSearchServerIndex> runIndexStep(SyncCoordinator& coordinator, MailSearchTarget target,
                                                    bool refuseLocalArchive, std::string label,
                                                    ServerQuestion question) {
    std::optional<ActivityLease> lease;
    auto opened = co_await openTarget(coordinator, target, refuseLocalArchive, lease);
    auto answer = co_await question(*opened.service, IMAPMailboxAddress::of(opened.mailbox));
    co_await coordinator.ensureAccountCanSync(opened.account);
    if (const auto reported = answer.uidValidity) {
        if (target.uidValidity && *target.uidValidity != *reported) refuseEpoch();
        if (const auto stored = storedUIDValidity(opened.mailbox)) {
            if (*stored != *reported) refuseEpoch();
        } else {
            opened.mailbox.setUidValidity(std::int64_t{*reported});
            coordinator.saveContextIfChanged(label);
        }
    }
    co_return MailSearchServerIndex{answer.uidValidity, std::move(answer.uids)};
}

struct FetchedPage {
    OpenedTarget opened;
    std::optional<std::uint32_t> uidValidity; // the caller's, else the selection's
    std::vector<IMAPMessageHeader> headers;
};

// Runs inside the caller's lease, which `lease` holds.
asio::awaitable<FetchedPage> fetchPage(SyncCoordinator& coordinator, std::vector<std::uint32_t> uids,
                                       std::optional<std::uint32_t> uidValidity, MailSearchTarget target,
                                       std::optional<ActivityLease>& lease) {
    auto opened = co_await openTarget(coordinator, target, false, lease);
    const auto selected = co_await opened.service->selectMailbox(IMAPMailboxAddress::of(opened.mailbox));
    if (uidValidity && selected.uidValidity && *uidValidity != *selected.uidValidity) refuseEpoch();
    auto headers = co_await opened.service->fetchHeadersForUIDs(IMAPMailboxAddress::of(opened.mailbox), std::move(uids));
    co_await coordinator.ensureAccountCanSync(opened.account);
    const auto keyEpoch = uidValidity ? uidValidity : selected.uidValidity;
    co_return FetchedPage{std::move(opened), keyEpoch, std::move(headers)};
}

RemoteMessageKey keyOf(const FetchedPage& page, const IMAPMessageHeader& header) {
    return {page.opened.account.id(), page.opened.mailbox.id(), page.uidValidity, header.uid};
}

// The pages in the clients' roles; the coordinator, and with it the pages,
// stays alive while a client holds one.
class SearchServer final : public MailSearchServerProviding {
public:
    explicit SearchServer(std::shared_ptr<SyncCoordinator> coordinator) : coordinator_(std::move(coordinator)) {}
    asio::awaitable<MailSearchServerIndex> fetchSearchServerIndex(std::string query, model::SearchScope scope,
                                                                  MailSearchTarget target) override {
        return coordinator_->resultPages().fetchSearchServerIndex(std::move(query), scope, std::move(target));
    }
    asio::awaitable<std::vector<MailSearchServerHit>> fetchSearchHeaderPage(std::vector<std::uint32_t> uids,
                                                                            std::optional<std::uint32_t> uidValidity,
                                                                            MailSearchTarget target) override {
        return coordinator_->resultPages().fetchSearchHeaderPage(std::move(uids), uidValidity, std::move(target));
    }

private:
    std::shared_ptr<SyncCoordinator> coordinator_;
};

class ConversationServer final : public ConversationServerProviding {
public:
    explicit ConversationServer(std::shared_ptr<SyncCoordinator> coordinator) : coordinator_(std::move(coordinator)) {}
    asio::awaitable<MailSearchServerIndex> fetchConversationIdentifierPage(std::vector<std::string> identifiers,
                                                                           MailSearchTarget target) override {
        return coordinator_->resultPages().fetchConversationIdentifierPage(std::move(identifiers), std::move(target));
    }
    asio::awaitable<std::vector<ConversationServerHit>>
    fetchConversationHeaderPage(std::vector<std::uint32_t> uids, std::optional<std::uint32_t> uidValidity,
                                MailSearchTarget target) override {
        return coordinator_->resultPages().fetchConversationHeaderPage(std::move(uids), uidValidity, std::move(target));
    }

private:
    std::shared_ptr<SyncCoordinator> coordinator_;
};

class SmartFolderServer final : public SmartFolderServerProviding {
public:
    explicit SmartFolderServer(std::shared_ptr<SyncCoordinator> coordinator) : coordinator_(std::move(coordinator)) {}
    asio::awaitable<MailSearchServerIndex> fetchSmartFolderServerIndex(SmartFolderServerPredicate predicate,
                                                                       MailSearchTarget target) override {
        return coordinator_->resultPages().fetchSmartFolderServerIndex(std::move(predicate), std::move(target));
    }
    asio::awaitable<SmartFolderPageOutcome> fetchSmartFolderPage(std::vector<std::uint32_t> uids,
                                                                 std::optional<std::uint32_t> uidValidity,
                                                                 SmartFolderQueryDefinition definition,
                                                                 MailSearchTarget target) override {
        return coordinator_->resultPages().fetchSmartFolderPage(std::move(uids), uidValidity, std::move(definition),
                                                                std::move(target));
    }

private:
    std::shared_ptr<SyncCoordinator> coordinator_;
};

} // namespace

std::shared_ptr<MailSearchServerProviding> ServerResultPages::searchServerProvider() {
    return std::make_shared<SearchServer>(coordinator_.shared_from_this());
}

std::shared_ptr<ConversationServerProviding> ServerResultPages::conversationServerProvider() {
    return std::make_shared<ConversationServer>(coordinator_.shared_from_this());
}

asio::awaitable<MailSearchServerIndex>
ServerResultPages::fetchSearchServerIndex(std::string query, model::SearchScope scope, MailSearchTarget target) {
    const auto self = coordinator_.shared_from_this();
    ServerQuestion question = [query = std::move(query), scope](IMAPService& service, IMAPMailboxAddress path) {
        return service.searchMessages(query, scope, std::move(path));
    };
    std::string label = "server search UID validity";
    co_return co_await runIndexStep(coordinator_, std::move(target), false, std::move(label), std::move(question));
}

asio::awaitable<MailSearchServerIndex>
ServerResultPages::fetchConversationIdentifierPage(std::vector<std::string> identifiers, MailSearchTarget target) {
    const auto self = coordinator_.shared_from_this();
    if (identifiers.empty()) co_return MailSearchServerIndex{target.uidValidity, {}};
    refuseOversizedPage(identifiers.size(), conversationIdentifierLimit,
                        "Conversation identifier page exceeds the safety limit");
    ServerQuestion question = [identifiers = std::move(identifiers)](IMAPService& service, IMAPMailboxAddress path) {
        return service.searchConversation(identifiers, std::move(path));
    };
    std::string label = "conversation UID validity";
    co_return co_await runIndexStep(coordinator_, std::move(target), false, std::move(label), std::move(question));
}

asio::awaitable<std::vector<MailSearchServerHit>>
ServerResultPages::fetchSearchHeaderPage(std::vector<std::uint32_t> uids, std::optional<std::uint32_t> uidValidity,
                                         MailSearchTarget target) {
    const auto self = coordinator_.shared_from_this();
    if (uids.empty()) co_return std::vector<MailSearchServerHit>{};
    refuseOversizedPage(uids.size(), searchPageLimit, "Search header page exceeds the local safety limit");
    std::optional<ActivityLease> lease;
    const auto page = co_await fetchPage(coordinator_, std::move(uids), uidValidity, std::move(target), lease);
    co_await upsertSearchResultHeaders(page.headers, page.opened.mailbox);
    std::vector<MailSearchServerHit> hits;
    hits.reserve(page.headers.size());
    for (const auto& header : page.headers)
        hits.push_back({keyOf(page, header), std::chrono::time_point_cast<std::chrono::microseconds>(header.date)});
    co_return hits;
}

asio::awaitable<std::vector<ConversationServerHit>>
ServerResultPages::fetchConversationHeaderPage(std::vector<std::uint32_t> uids,
                                               std::optional<std::uint32_t> uidValidity, MailSearchTarget target) {
    const auto self = coordinator_.shared_from_this();
    if (uids.empty()) co_return std::vector<ConversationServerHit>{};
    refuseOversizedPage(uids.size(), conversationPageLimit, "Conversation header page exceeds the safety limit");
    std::optional<ActivityLease> lease;
    auto page = co_await fetchPage(coordinator_, std::move(uids), uidValidity, std::move(target), lease);
    std::vector<ConversationServerHit> hits;
    hits.reserve(page.headers.size());
    for (auto& header : page.headers) {
        auto key = keyOf(page, header);
        hits.push_back({std::move(key), std::move(header)});
    }
    co_return hits;
}

asio::awaitable<void> ServerResultPages::upsertSearchResultHeaders(std::vector<IMAPMessageHeader> headers,
                                                                   model::Mailbox mailbox) {
    const auto self = coordinator_.shared_from_this();
    const auto context = coordinator_.modelContext.peek();
    if (!context) co_return;
    const auto mailboxID = mailbox.object().objectId();
    if (mailboxID.temporary) {
        upsertMessagesFromHeaders(headers, mailbox, *context);
        co_return;
    }
    auto persistent = context->store().shared_from_this();
    // Named before the wait: g++ 12 destroys a closure built inside a
    // co_await expression twice.
    auto write = [persistent, &headers, mailboxID] {
        auto upsert = persistent->newContext(
            store::ContextOptions("search-result-upsert", std::nullopt, store::MergePolicy::error, false));
        store::ManagedObject* row = nullptr;
        try {
            row = &upsert->existingObject(mailboxID);
        } catch (const store::StoreError&) {
            refuseTarget();
        }
        if (row->entity().name != model::Mailbox::entityName) refuseTarget();
        upsertMessagesFromHeaders(headers, model::Mailbox(*row), *upsert);
        if (upsert->hasChanges()) upsert->save();
    };
    co_await coordinator_.blockingPool().run(std::move(write));
}

std::shared_ptr<SmartFolderServerProviding> ServerResultPages::smartFolderServerProvider() {
    return std::make_shared<SmartFolderServer>(coordinator_.shared_from_this());
}

asio::awaitable<MailSearchServerIndex>
ServerResultPages::fetchSmartFolderServerIndex(SmartFolderServerPredicate predicate, MailSearchTarget target) {
    const auto self = coordinator_.shared_from_this();
    auto searched = imapSearchPredicate(predicate);
    ServerQuestion question = [searched = std::move(searched)](IMAPService& service, IMAPMailboxAddress path) {
        return service.searchSmartFolder(searched, std::move(path));
    };
    std::string label = "smart-folder UID validity";
    co_return co_await runIndexStep(coordinator_, std::move(target), true, std::move(label), std::move(question));
}

asio::awaitable<SmartFolderPageOutcome>
ServerResultPages::fetchSmartFolderPage(std::vector<std::uint32_t> uids, std::optional<std::uint32_t> uidValidity,
                                        SmartFolderQueryDefinition definition, MailSearchTarget target) {
    const auto self = coordinator_.shared_from_this();
    refuseOversizedPage(uids.size(), searchPageLimit, "Smart-folder page exceeds the local safety limit");
    const auto mailbox = coordinator_.fetchMailboxByID(target.mailboxID);
    if (!mailbox) refuseTarget();
    const std::set<std::uint32_t> asked(uids.begin(), uids.end());
    co_await fetchSearchHeaderPage(std::move(uids), uidValidity, std::move(target));

    std::vector<model::Message> candidates;
    if (const auto context = coordinator_.modelContext.peek())
        candidates = fetchMessagesByUID(*mailbox, asked, *context);
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const model::Message& a, const model::Message& b) { return a.uid() > b.uid(); });

    SmartFolderPageOutcome outcome;
    outcome.evaluatedCandidateCount = static_cast<std::int64_t>(candidates.size());
    for (auto& candidate : candidates) {
        co_await foundation::throwIfCancelled();
        auto result = definition.evaluate(model::ruleMessageFields(candidate));
        if (result == model::RuleMatchResult::needsBody) {
            std::exception_ptr failure;
            try {
                co_await coordinator_.hydrateMessageBody(candidate);
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                if (IMAPIdleSteps::isCancellation(failure)) throw foundation::CancellationError();
                ++outcome.bodyFailureCount;
                continue;
            }
            // A second answer that still needs the body counts as no match.
            result = definition.evaluate(model::ruleMessageFields(candidate));
        }
        if (result == model::RuleMatchResult::match) outcome.matchedMessageIDs.insert(candidate.id());
    }
    coordinator_.saveContextIfChanged("smart-folder body hydration page");
    co_return outcome;
}

} // namespace varek::services
