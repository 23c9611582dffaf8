// Server pages against the kit's Dovecot: the coordinator's index and header
// pages with their target checks, safety limits and UIDVALIDITY rules, and
// the clients that page through them: a conversation completed from two
// server mailboxes and a search whose failed target is not asked again.
#include "varek/services/resultpages/ServerResultPages.h"

#include "varek/foundation/MainExecutor.h"
#include "varek/foundation/VarekError.h"
#include "varek/model/threading/ConversationIdentifier.h"
#include "varek/services/imap/EmailAccountManager.h"
#include "varek/services/runtime/SyncServices.h"
#include "varek/services/search/MailSearchCoordinator.h"
#include "varek/services/search/MailSearchHitResolution.h"
#include "varek/services/search/MailSearchRemoteWork.h"
#include "varek/services/threading/ConversationRepository.h"
#include "varek/services/threading/ConversationRepositoryError.h"

#include "support/FailureOf.h"

#include "../sync/SyncTestSupport.h"

#include <algorithm>
#include <map>

using namespace varek;
using namespace varek::services;
using namespace varek::services::testing;
using foundation::VarekError;

namespace {

asio::awaitable<AccountAuthentication> password(std::string username, std::string secret) {
    co_return AccountAuthentication::password({std::move(username), std::move(secret)});
}

std::string mail(const std::string& messageId, const std::string& subject, const std::string& extra = {}) {
    return "From: Ann <ann@example.com>\r\nTo: bob@varek.test\r\nSubject: " + subject + "\r\nMessage-ID: " + messageId +
           "\r\nDate: Mon, 1 Jun 2026 10:00:00 +0000\r\n" + extra + "\r\nHello there.\r\n";
}

// Passes every page on to the coordinator and records what was asked of
// which mailbox.
class RecordingServer : public ConversationServerProviding {
public:
    explicit RecordingServer(std::shared_ptr<ConversationServerProviding> inner) : inner_(std::move(inner)) {}
    std::map<store::Uuid, std::vector<std::string>> searched;
    std::map<store::Uuid, std::vector<std::uint32_t>> requested;

    asio::awaitable<MailSearchServerIndex> fetchConversationIdentifierPage(std::vector<std::string> identifiers,
                                                                           MailSearchTarget target) override {
        auto& list = searched[target.mailboxID];
        list.insert(list.end(), identifiers.begin(), identifiers.end());
        co_return co_await inner_->fetchConversationIdentifierPage(std::move(identifiers), std::move(target));
    }
    asio::awaitable<std::vector<ConversationServerHit>>
    fetchConversationHeaderPage(std::vector<std::uint32_t> uids, std::optional<std::uint32_t> uidValidity,
                                MailSearchTarget target) override {
        auto& list = requested[target.mailboxID];
        list.insert(list.end(), uids.begin(), uids.end());
        co_return co_await inner_->fetchConversationHeaderPage(std::move(uids), uidValidity, std::move(target));
    }

private:
    std::shared_ptr<ConversationServerProviding> inner_;
};

template <typename T>
bool hasRepeats(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return std::adjacent_find(values.begin(), values.end()) != values.end();
}

class ServerResultPagesTest : public SyncStoreTest {
protected:
    void SetUp() override {
        auto& server = sharedDovecot();
        manager = EmailAccountManager::create(network().executor(), pinsFor(server.caCertPath()),
                                              [secret = server.user("bob").password](model::EmailAccountSnapshot a) {
                                                  return password(a.username, secret);
                                              });
        coordinator = onMain([&] {
            SyncCoordinator::Dependencies dependencies;
            dependencies.accountManager = manager;
            dependencies.blockingPool = &blocking_;
            dependencies.mainExecutor = main_.executor();
            auto made = makeSyncServices(std::move(dependencies));
            made->configure(view_);
            return made;
        });
        onMain([&] {
            auto row = addAccount(server, "bob");
            row.setIsEnabled(true);
            view_->save();
            account = row.object().objectId();
            accountID = row.id();
            return 0;
        });
    }

    void TearDown() override {
        run(manager->disconnectAccount(accountID));
        onMain([&] {
            coordinator.reset();
            return 0;
        });
    }

    model::EmailAccount accountRow() { return model::EmailAccount(view_->existingObject(account)); }

    // A stored mailbox row for `path` (call on main).
    MailSearchTarget storedTarget(const std::string& path, const std::string& role = "other") {
        auto row = addMailbox(accountRow(), path, role);
        return {accountID, row.id(), path, std::nullopt, true};
    }
    MailSearchTarget mailboxWith(const std::string& path, const std::vector<std::string>& messages,
                                 const std::string& role = "other") {
        for (const auto& message : messages)
            sharedDovecot().append("bob", path, message);
        return onMain([&] { return storedTarget(path, role); });
    }

    std::optional<std::int64_t> storedEpoch(const MailSearchTarget& target) {
        return onMain([&] {
            auto rows = view_->fetch(store::FetchRequest("Mailbox", store::Predicate::equal("id", target.mailboxID)));
            return model::Mailbox(*rows.at(0)).uidValidity();
        });
    }
    void setStoredEpoch(const MailSearchTarget& target, std::optional<std::int64_t> value) {
        onMain([&] {
            auto rows = view_->fetch(store::FetchRequest("Mailbox", store::Predicate::equal("id", target.mailboxID)));
            model::Mailbox(*rows.at(0)).setUidValidity(value);
            view_->save();
            return 0;
        });
    }

    std::size_t leases() {
        return onMain([&] { return coordinator->activeAccountActivities.peek().size(); });
    }

    template <typename E, typename T>
    std::optional<E> failure(asio::awaitable<T> work) {
        return varek::testing::failureAs<E>([&] { onMainAwait(std::move(work)); });
    }

    MailSearchServerIndex searchIndex(const std::string& query, const MailSearchTarget& target) {
        return onMainAwait(
            coordinator->resultPages().fetchSearchServerIndex(query, model::SearchScope::subject, target));
    }

    // Stores the seed as UID 1 of a new inbox row at `inboxPath` and loads
    // its conversation with the server; also the entries' Message-IDs.
    std::pair<ConversationSnapshot, std::vector<std::string>>
    loadConversation(const std::string& inboxPath, const std::string& messageId,
                     std::shared_ptr<ConversationServerProviding> provider = nullptr) {
        if (!provider) provider = coordinator->resultPages().conversationServerProvider();
        auto seedObject = onMain([&] {
            auto inbox = addMailbox(accountRow(), inboxPath, "inbox");
            auto seed = model::Message::insert(*view_);
            seed.setId(store::Uuid::random());
            seed.setUid(1);
            seed.setSubject("Plans");
            seed.setFromAddress("ann@example.com");
            seed.setSnippet("");
            seed.setMessageId(messageId);
            seed.setDate(store::now());
            seed.setReceivedDate(store::now());
            seed.setMailbox(inbox);
            model::ConversationIdentifier::indexMessage(seed, *view_, false);
            view_->save();
            return seed.object().objectId();
        });
        return onMainAwait(
            [](std::shared_ptr<ConversationServerProviding> provider, store::ObjectContext* view,
               store::ObjectId seed) -> asio::awaitable<std::pair<ConversationSnapshot, std::vector<std::string>>> {
                ConversationRepository repository(*view, std::move(provider));
                auto loaded = co_await repository.loadSnapshot(model::Message(view->existingObject(seed)));
                std::vector<std::string> ids;
                for (const auto& entry : loaded.entries)
                    ids.push_back(entry.message.messageId().value_or(""));
                co_return std::pair{std::move(loaded), std::move(ids)};
            }(provider, view_.get(), seedObject));
    }

    std::shared_ptr<EmailAccountManager> manager;
    std::shared_ptr<SyncCoordinator> coordinator;
    store::ObjectId account;
    store::Uuid accountID;
};

TEST_F(ServerResultPagesTest, IndexStepsAdoptTheServersUIDValidityAndRefuseAnotherOne) {
    const auto target = mailboxWith(freshMailbox("index"), {mail("<a@x>", "Quarterly plans"), mail("<b@x>", "Lunch"),
                                                            mail("<c@x>", "Re: Quarterly plans")});
    const auto index = searchIndex("quarterly", target);
    EXPECT_EQ(index.uids, (std::vector<std::uint32_t>{3, 1}));
    ASSERT_TRUE(index.uidValidity);
    EXPECT_EQ(storedEpoch(target), std::int64_t{*index.uidValidity});
    EXPECT_EQ(leases(), 0u);

    // A stored value that differs stays as it is; so does an absent one
    // when the caller's differs.
    setStoredEpoch(target, *index.uidValidity + 1);
    auto refused = failure<MailSearchProviderError>(
        coordinator->resultPages().fetchSearchServerIndex("quarterly", model::SearchScope::subject, target));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind(), MailSearchProviderError::Case::mailboxEpochChanged);
    EXPECT_EQ(storedEpoch(target), std::int64_t{*index.uidValidity + 1});
    setStoredEpoch(target, std::nullopt);
    auto stale = target;
    stale.uidValidity = *index.uidValidity + 1;
    refused =
        failure<MailSearchProviderError>(coordinator->resultPages().fetchConversationIdentifierPage({"a@x"}, stale));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind(), MailSearchProviderError::Case::mailboxEpochChanged);
    EXPECT_FALSE(storedEpoch(target));
    EXPECT_EQ(leases(), 0u);
}

TEST_F(ServerResultPagesTest, TargetsAreCheckedBeforeAnythingIsLeasedOrAsked) {
    const auto target = mailboxWith(freshMailbox("checks"), {mail("<a@x>", "One")});
    using Provider = MailSearchProviderError::Case;
    auto gone = target;
    gone.mailboxID = store::Uuid::random();
    auto moved = target;
    moved.mailboxPath += "-old";
    auto foreign = target;
    foreign.accountID = store::Uuid::random();
    for (const auto& refused : {gone, moved, foreign}) {
        auto error = failure<MailSearchProviderError>(
            coordinator->resultPages().fetchSearchServerIndex("one", model::SearchScope::all, refused));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), Provider::targetUnavailable);
    }

    onMain([&] {
        accountRow().setIsEnabled(false);
        return 0;
    });
    auto disabled =
        failure<SyncCoordinatorError>(coordinator->resultPages().fetchSearchHeaderPage({1}, std::nullopt, target));
    ASSERT_TRUE(disabled);
    EXPECT_EQ(disabled->kind(), SyncCoordinatorError::Case::accountDisabled);
    onMain([&] {
        accountRow().setIsEnabled(true);
        coordinator->reserveAccountForRemoval(accountID);
        return 0;
    });
    auto reserved = failure<SyncCoordinatorError>(
        coordinator->resultPages().fetchConversationHeaderPage({1}, std::nullopt, target));
    ASSERT_TRUE(reserved);
    EXPECT_EQ(reserved->kind(), SyncCoordinatorError::Case::accountRemovalInProgress);
    EXPECT_EQ(leases(), 0u);

    // Empty requests need no mailbox at all.
    EXPECT_TRUE(onMainAwait(coordinator->resultPages().fetchSearchHeaderPage({}, std::nullopt, gone)).empty());
    EXPECT_TRUE(onMainAwait(coordinator->resultPages().fetchConversationHeaderPage({}, std::nullopt, gone)).empty());
    gone.uidValidity = 42;
    const auto none = onMainAwait(coordinator->resultPages().fetchConversationIdentifierPage({}, gone));
    EXPECT_EQ(none.uidValidity, 42u);
    EXPECT_TRUE(none.uids.empty());
}

TEST_F(ServerResultPagesTest, PagesPastTheirSafetyLimitsAreRefusedFirst) {
    const auto target = mailboxWith(freshMailbox("limits"), {mail("<a@x>", "One")});
    auto uids = [](std::uint32_t count) {
        std::vector<std::uint32_t> list;
        for (std::uint32_t uid = 1; uid <= count; ++uid)
            list.push_back(uid);
        return list;
    };
    std::vector<std::string> identifiers;
    for (int n = 0; n < 21; ++n)
        identifiers.push_back("id" + std::to_string(n) + "@x");
    struct Case {
        std::string context;
        std::optional<VarekError> error;
    };
    const std::vector<Case> cases{
        {"Search header page exceeds the local safety limit",
         failure<VarekError>(coordinator->resultPages().fetchSearchHeaderPage(uids(501), std::nullopt, target))},
        {"Conversation header page exceeds the safety limit",
         failure<VarekError>(coordinator->resultPages().fetchConversationHeaderPage(uids(101), std::nullopt, target))},
        {"Conversation identifier page exceeds the safety limit",
         failure<VarekError>(coordinator->resultPages().fetchConversationIdentifierPage(identifiers, target))},
    };
    for (const auto& c : cases)
        expectVarekError(c.error, VarekError::Domain::imap, VarekError::Code::fetchFailed, c.context);

    // At the limits the pages go to the server; UIDs without a message
    // bring no hit.
    identifiers.pop_back();
    EXPECT_EQ(onMainAwait(coordinator->resultPages().fetchSearchHeaderPage(uids(500), std::nullopt, target)).size(),
              1u);
    EXPECT_EQ(
        onMainAwait(coordinator->resultPages().fetchConversationHeaderPage(uids(100), std::nullopt, target)).size(),
        1u);
    EXPECT_TRUE(
        onMainAwait(coordinator->resultPages().fetchConversationIdentifierPage(identifiers, target)).uids.empty());
}

TEST_F(ServerResultPagesTest, SearchPagesStoreTheirHeadersAndKeyThemByEpoch) {
    const auto target =
        mailboxWith(freshMailbox("search"), {mail("<a@x>", "First"), mail("<b@x>", "Second"), mail("<c@x>", "Third")});
    const auto index = searchIndex("", target);
    ASSERT_TRUE(index.uidValidity);

    const auto hits = onMainAwait(coordinator->resultPages().fetchSearchHeaderPage({3, 1}, std::nullopt, target));
    ASSERT_EQ(hits.size(), 2u);
    for (const auto& hit : hits) {
        EXPECT_EQ(hit.key.accountID, accountID);
        EXPECT_EQ(hit.key.mailboxID, target.mailboxID);
        EXPECT_EQ(hit.key.uidValidity, index.uidValidity);
    }
    // Saved through a context of its own: a fresh reader sees the rows.
    auto reader = store_->newContext(store::ContextOptions("reader"));
    const auto stored = reader->fetchValues(
        store::FetchRequest("Message", store::Predicate::equal("mailbox.id", target.mailboxID), {{"uid", true}}),
        {"uid", "messageId"});
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(std::get<std::int64_t>(stored[0][0]), 1);
    EXPECT_EQ(std::get<std::string>(stored[1][1]), "<c@x>");
    std::vector<MailSearchHit> asHits;
    for (const auto& hit : hits)
        asHits.push_back({hit.key, hit.date});
    EXPECT_EQ(onMain([&] { return resolveMessages(asHits, *view_); }).size(), 2u);

    auto refused = failure<MailSearchProviderError>(
        coordinator->resultPages().fetchSearchHeaderPage({2}, *index.uidValidity + 1, target));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind(), MailSearchProviderError::Case::mailboxEpochChanged);
    EXPECT_EQ(reader
                  ->fetch(store::FetchRequest("Message", store::Predicate::equal("uid", std::int64_t{2}) &&
                                                             store::Predicate::equal("mailbox.id", target.mailboxID)))
                  .size(),
              0u);
    EXPECT_EQ(leases(), 0u);
}

TEST_F(ServerResultPagesTest, AConversationIsCompletedFromTheServerMailboxesOfItsScope) {
    const std::string inboxPath = freshMailbox("conv-inbox");
    const std::string sentPath = freshMailbox("conv-sent");
    const std::string archivePath = freshMailbox("conv-archive");
    // root in the inbox; a reply in Sent; a reply to that reply, naming only
    // it, back in the inbox: found only in a second pass.
    sharedDovecot().append("bob", inboxPath, mail("<root@x>", "Plans"));
    sharedDovecot().append("bob", sentPath, mail("<reply@x>", "Re: Plans", "In-Reply-To: <root@x>\r\n"));
    sharedDovecot().append("bob", inboxPath, mail("<late@x>", "Re: Re: Plans", "In-Reply-To: <reply@x>\r\n"));
    sharedDovecot().append("bob", inboxPath, mail("<other@x>", "Unrelated"));
    onMain([&] {
        addMailbox(accountRow(), sentPath, "sent");
        // Stored, but never created on the server: its searches fail.
        addMailbox(accountRow(), archivePath, "archive");
        return 0;
    });
    auto recording = std::make_shared<RecordingServer>(coordinator->resultPages().conversationServerProvider());
    const auto snapshot = loadConversation(inboxPath, "<root@x>", recording);
    auto ids = snapshot.second;
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"<late@x>", "<reply@x>", "<root@x>"}));
    // The failed mailbox is reported once, although a later pass had new
    // identifiers to search for.
    ASSERT_EQ(snapshot.first.failures.size(), 1u);
    EXPECT_EQ(snapshot.first.failures[0].mailboxPath, archivePath);
    EXPECT_EQ(recording->searched[snapshot.first.failures[0].mailboxID], std::vector<std::string>{"root@x"});
    // Each identifier goes to a mailbox once and each UID is fetched once;
    // the reply found in Sent is searched for in the inbox and Sent alike.
    for (const auto& [mailbox, identifiers] : recording->searched)
        EXPECT_FALSE(hasRepeats(identifiers));
    for (const auto& [mailbox, uids] : recording->requested)
        EXPECT_FALSE(hasRepeats(uids));
    std::size_t replySearches = 0;
    for (const auto& [mailbox, identifiers] : recording->searched)
        if (std::find(identifiers.begin(), identifiers.end(), "reply@x") != identifiers.end()) ++replySearches;
    EXPECT_EQ(replySearches, 2u);
    EXPECT_EQ(leases(), 0u);
    // The seed's row was refreshed, not copied.
    auto reader = store_->newContext(store::ContextOptions("reader"));
    EXPECT_EQ(
        reader->fetch(store::FetchRequest("Message", store::Predicate::equal("messageId", std::string("<root@x>"))))
            .size(),
        1u);
}

TEST_F(ServerResultPagesTest, AConversationTargetWithAnotherEpochFailsAlone) {
    const std::string inboxPath = freshMailbox("epoch-inbox");
    const std::string sentPath = freshMailbox("epoch-sent");
    sharedDovecot().append("bob", inboxPath, mail("<root@x>", "Plans"));
    sharedDovecot().append("bob", sentPath, mail("<reply@x>", "Re: Plans", "In-Reply-To: <root@x>\r\n"));
    const auto sent = mailboxWith(sentPath, {}, "sent");
    const auto epoch = searchIndex("", sent).uidValidity;
    ASSERT_TRUE(epoch);
    setStoredEpoch(sent, *epoch + 1);
    const auto snapshot = loadConversation(inboxPath, "<root@x>").first;
    ASSERT_EQ(snapshot.failures.size(), 1u);
    EXPECT_EQ(snapshot.failures[0].mailboxPath, sentPath);
    EXPECT_EQ(snapshot.failures[0].message,
              MailSearchProviderError(MailSearchProviderError::Case::mailboxEpochChanged).what());
    EXPECT_EQ(snapshot.entries.size(), 1u);
    EXPECT_EQ(storedEpoch(sent), std::int64_t{*epoch + 1});
}

TEST_F(ServerResultPagesTest, ASearchPagesServerHitsIntoRowsAndNeverRetriesAFailedTarget) {
    const auto found = mailboxWith(freshMailbox("found"), {mail("<a@x>", "Budget draft"), mail("<b@x>", "Budget final"),
                                                           mail("<c@x>", "Holiday")});
    // Stored, never created on the server.
    const auto missing = onMain([&] { return storedTarget(freshMailbox("missing")); });
    // The search runs its pages on the main executor.
    struct Installed {
        explicit Installed(asio::any_io_executor executor) { foundation::MainExecutor::install(std::move(executor)); }
        ~Installed() { foundation::MainExecutor::uninstall(); }
    } installed(main_.executor());
    auto waves = std::make_shared<MailSearchRemoteWaves>(coordinator->resultPages().searchServerProvider());
    auto search = onMain([&] { return std::make_shared<MailSearchCoordinator>(*view_, waves); });
    MailSearchRequest request{"budget", model::SearchScope::subject, {found, missing}, 1};

    std::vector<MailSearchUpdate> updates;
    using Stream = std::shared_ptr<MailSearchUpdateStream>;
    auto drain = [&](Stream stream) {
        ASSERT_TRUE(stream);
        ASSERT_TRUE(varek::testing::waitUntil([&] { return onMain([&] { return stream->isFinished(); }); },
                                              std::chrono::seconds(90)));
        auto taken = onMain([&] { return stream->takeUpdates(); });
        updates.insert(updates.end(), taken.begin(), taken.end());
        return;
    };
    drain(onMain([&] { return std::make_shared<MailSearchUpdateStream>(search->startSearch(request)); }));
    ASSERT_FALSE(updates.empty());
    const auto first = updates.back();
    ASSERT_TRUE(first.pageState);
    // One target of an account per wave: the newest match of the first.
    ASSERT_EQ(first.results.size(), 1u);
    EXPECT_EQ(std::get<RemoteMessageKey>(first.results[0].identity).uid, 2u);
    EXPECT_EQ(onMain([&] { return resolveMessages(first.results, *view_); }).size(), 1u);

    ASSERT_TRUE(first.pageState->nextCursor);
    while (updates.back().pageState && updates.back().pageState->nextCursor) {
        drain(onMain([&]() -> Stream {
            auto next = search->loadNextPage(*updates.back().pageState->nextCursor);
            return next ? std::make_shared<MailSearchUpdateStream>(std::move(*next)) : nullptr;
        }));
    }
    const auto last = updates.back();
    ASSERT_EQ(last.results.size(), 2u);
    EXPECT_EQ(last.status.phase, MailSearchPhase::partialFailure);
    ASSERT_EQ(last.status.failures.size(), 1u);
    EXPECT_EQ(last.status.failures[0].mailboxPath, missing.mailboxPath);
    const auto metrics = onMain([&] { return search->metrics(); });
    // One index request per target: the failed one is not asked again.
    EXPECT_EQ(metrics.serverIndexRequestCount, 2);
    EXPECT_EQ(onMain([&] { return resolveMessages(last.results, *view_); }).size(), 2u);
    onMain([&] {
        search.reset();
        return 0;
    });
}

TEST_F(ServerResultPagesTest, SmartFolderPagesEvaluateStoredRowsAndFetchBodiesOnlyWhenNeeded) {
    const auto target = mailboxWith(freshMailbox("smart"), {mail("<a@x>", "Budget draft"), mail("<b@x>", "Holiday"),
                                                            mail("<c@x>", "Budget final")});
    using Kind = SmartFolderServerPredicate::Kind;
    const auto index = onMainAwait(coordinator->resultPages().fetchSmartFolderServerIndex(
        SmartFolderServerPredicate::text(Kind::subject, "budget"), target));
    EXPECT_EQ(index.uids, (std::vector<std::uint32_t>{3, 1}));
    ASSERT_TRUE(index.uidValidity);
    EXPECT_EQ(storedEpoch(target), std::int64_t{*index.uidValidity});

    const auto rule = [](model::RuleField field, std::string value) {
        return model::SmartFolderRule{store::Uuid::random(), field, model::RuleOperation::contains, std::move(value)};
    };
    // A row stored for a UID the server no longer has: its body cannot come.
    onMain([&] {
        auto rows = view_->fetch(store::FetchRequest("Mailbox", store::Predicate::equal("id", target.mailboxID)));
        auto orphan = model::Message::insert(*view_);
        orphan.setId(store::Uuid::random());
        orphan.setUid(9);
        orphan.setSubject("Budget ghost");
        orphan.setFromAddress("ann@example.com");
        orphan.setSnippet("");
        orphan.setDate(store::now());
        orphan.setReceivedDate(store::now());
        orphan.setMailbox(model::Mailbox(*rows.at(0)));
        view_->save();
        return 0;
    });
    const std::vector<std::uint32_t> page{1, 2, 3, 9, 40};
    const SmartFolderQueryDefinition bySubject{{rule(model::RuleField::subject, "final")}, "and"};
    const auto subject =
        onMainAwait(coordinator->resultPages().fetchSmartFolderPage(page, index.uidValidity, bySubject, target));
    EXPECT_EQ(subject.evaluatedCandidateCount, 4); // UID 40 has no row
    EXPECT_EQ(subject.matchedMessageIDs.size(), 1u);
    EXPECT_EQ(subject.bodyFailureCount, 0);

    const SmartFolderQueryDefinition byBody{{rule(model::RuleField::body, "hello")}, "and"};
    const auto body =
        onMainAwait(coordinator->resultPages().fetchSmartFolderPage(page, index.uidValidity, byBody, target));
    EXPECT_EQ(body.matchedMessageIDs.size(), 3u);
    EXPECT_EQ(body.bodyFailureCount, 1);
    EXPECT_EQ(onMain([&] { return view_->hasChanges(); }), false);

    const auto none = onMainAwait(coordinator->resultPages().fetchSmartFolderPage(
        page, index.uidValidity, SmartFolderQueryDefinition{{}, "or"}, target));
    EXPECT_TRUE(none.matchedMessageIDs.empty());
    EXPECT_EQ(none.evaluatedCandidateCount, 4);

    std::vector<std::uint32_t> oversized(501, 1);
    expectVarekError(failure<VarekError>(
                         coordinator->resultPages().fetchSmartFolderPage(oversized, std::nullopt, bySubject, target)),
                     VarekError::Domain::imap, VarekError::Code::fetchFailed,
                     "Smart-folder page exceeds the local safety limit");
    auto gone = target;
    gone.mailboxID = store::Uuid::random();
    auto missing = failure<MailSearchProviderError>(
        coordinator->resultPages().fetchSmartFolderPage({}, std::nullopt, bySubject, gone));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->kind(), MailSearchProviderError::Case::targetUnavailable);
    EXPECT_EQ(onMainAwait(coordinator->resultPages().fetchSmartFolderPage({}, std::nullopt, bySubject, target))
                  .evaluatedCandidateCount,
              0);

    // A local archive is refused before anything is leased.
    onMain([&] {
        accountRow().setAccountKindRaw("localArchive");
        return 0;
    });
    auto archive = failure<SyncCoordinatorError>(
        coordinator->resultPages().fetchSmartFolderServerIndex(SmartFolderServerPredicate::of(Kind::all), target));
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->kind(), SyncCoordinatorError::Case::accountDisabled);
    EXPECT_EQ(leases(), 0u);
}

} // namespace
