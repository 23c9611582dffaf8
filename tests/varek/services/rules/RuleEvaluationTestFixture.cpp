#include "RuleEvaluationTestFixture.h"

#include "varek/services/accounts/AccountAuthentication.h"
#include "varek/services/runtime/SyncServices.h"
#include "varek/services/threading/SenderThreadPreferenceService.h"

#include <boost/system/system_error.hpp>

namespace varek::services::testing {

namespace {

asio::awaitable<AccountAuthentication> bobsPassword(model::EmailAccountSnapshot account) {
    co_return AccountAuthentication::password({account.username, sharedDovecot().user("bob").password});
}

std::string rfc822(const std::string& from, const std::string& subject, const std::string& body) {
    return "From: " + from + "\r\nTo: bob@varek.test\r\nSubject: " + subject +
           "\r\nDate: Mon, 2 Mar 2026 09:00:00 +0000\r\nMessage-ID: <" + store::Uuid::random().toString() +
           "@varek.test>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body + "\r\n";
}

} // namespace

void RuleEvaluationTest::SetUp() {
    path = freshMailbox("rules");
    manager = EmailAccountManager::create(network().executor(), pinsFor(sharedDovecot().caCertPath()), bobsPassword);
    // The mailbox exists on the server before its row does, with its epoch.
    sharedDovecot().append("bob", path, rfc822("setup@varek.test", "Setup", "setup"));
    nextUID = 2;
    auto service = dovecotService();
    run(signIn(service));
    uidValidity = *run(service->selectMailbox(path)).uidValidity;
    run(service->disconnect());

    coordinator = makeCoordinator(true);
    onMain([&] {
        account = addAccount(sharedDovecot(), "bob");
        account->setIsEnabled(true);
        accountID = account->id();
        mailbox = addMailbox(*account, path);
        mailbox->setUidValidity(uidValidity);
        junk = addMailbox(*account, "Junk", "junk");
        target = addMailbox(*account, "Receipts");
        view_->save();
        return 0;
    });
}

void RuleEvaluationTest::TearDown() {
    onMain([&] {
        coordinator.reset();
        return 0;
    });
    run(manager->disconnectAccount(accountID));
}

std::shared_ptr<SyncCoordinator> RuleEvaluationTest::makeCoordinator(bool countingLoader) {
    return onMain([&] {
        SyncCoordinator::Dependencies dependencies;
        dependencies.accountManager = manager;
        dependencies.now = [this] { return clock; };
        dependencies.blockingPool = &blocking_;
        dependencies.mainExecutor = main_.executor();
        if (countingLoader) {
            dependencies.messageBodyLoader = [this](model::EmailAccountSnapshot snapshot, std::uint32_t uid,
                                                    std::string mailboxPath) {
                return loadBody(std::move(snapshot), uid, std::move(mailboxPath));
            };
        }
        SyncRoleDependencies roles;
        roles.rules.ruleActionSaver = [this](store::ObjectContext& context) {
            if (std::exchange(failNextRuleSave, false)) throw std::runtime_error("The disk is full.");
            context.save();
        };
        auto made = makeSyncServices(std::move(dependencies), std::move(roles));
        made->configure(view_);
        if (!made->messageMutationQueue.peek()) {
            made->messageMutationQueue.set(
                std::make_shared<PendingMessageMutationQueue>(view_, [this] { return clock; }));
        }
        // A replay pass counts as running, so the changes the rules queue stay
        // queued for the test to see and each request shows as one more pass.
        made->actions().isProcessingPendingActions.set(true);
        return made;
    });
}

asio::awaitable<IMAPMessageBody> RuleEvaluationTest::loadBody(model::EmailAccountSnapshot snapshot, std::uint32_t uid,
                                                              std::string mailboxPath) {
    ++bodyFetches;
    varek::testing::notifyWaiters();
    if (duringFetch) duringFetch();
    if (holdFetch) {
        gate_ = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                     asio::steady_timer::time_point::max());
        const auto gate = gate_;
        try {
            co_await gate->async_wait(asio::use_awaitable);
        } catch (const boost::system::system_error&) {
            // Released.
        }
    }
    const auto service = co_await manager->imapService(std::move(snapshot));
    co_return co_await service->fetchMessageBody(uid, std::move(mailboxPath), std::nullopt);
}

void RuleEvaluationTest::releaseFetch() {
    onMain([&] {
        holdFetch = false;
        if (gate_) gate_->cancel();
        return 0;
    });
}

model::Message RuleEvaluationTest::deliver(const std::string& from, const std::string& subject,
                                           const std::string& body) {
    sharedDovecot().append("bob", path, rfc822(from, subject, body));
    return onMainValue([&] {
        auto message = addRow(nextUID++, from, subject);
        PendingRuleEvaluationStore::enqueueForSyncedMessage(message, *view_, clock);
        view_->save();
        return message;
    });
}

model::Message RuleEvaluationTest::addRow(std::int64_t uid, const std::string& from, const std::string& subject) {
    auto message = model::Message::insert(*view_);
    message.setUid(uid);
    message.setSubject(subject);
    message.setFromAddress(from);
    message.setSnippet("");
    message.setDate(clock);
    message.setReceivedDate(clock);
    message.setBodyFetched(false);
    message.setMailbox(*mailbox);
    view_->save();
    return message;
}

model::MessageRule RuleEvaluationTest::addRule(const std::string& name, model::RuleField field,
                                               const std::string& value, model::MessageRuleAction action,
                                               std::int64_t sortOrder, std::optional<store::Uuid> destination) {
    return onMainValue([&] {
        model::SmartFolderRule condition;
        condition.id = store::Uuid::random();
        condition.field = field;
        condition.operation = model::RuleOperation::contains;
        condition.value = value;
        auto rule = model::MessageRule::create(*view_, name, {condition});
        rule.setAction(action);
        rule.setSortOrder(sortOrder);
        rule.setTargetMailboxId(destination);
        view_->save();
        return rule;
    });
}

std::optional<model::PendingRuleEvaluation> RuleEvaluationTest::evaluationOf(const model::Message& message) {
    return onMain([&]() -> std::optional<model::PendingRuleEvaluation> {
        auto* object = message.object().toOne("pendingRuleEvaluation");
        if (object == nullptr) return std::nullopt;
        return model::PendingRuleEvaluation(*object);
    });
}

void RuleEvaluationTest::blockSender(const std::string& address) {
    onMain([&] {
        SenderThreadPreferenceService(*view_, [this] { return clock; }).setSenderBlocked(address, true, true);
        return 0;
    });
}

void RuleEvaluationTest::makePreferencesUnreadable() {
    onMain([&] {
        coordinator->rules().ruleSenderPreferences.junkMovingBlockedSenders =
            [](store::ObjectContext&) -> std::set<std::string> {
            throw std::runtime_error("The preferences cannot be read.");
        };
        return 0;
    });
}

std::int64_t RuleEvaluationTest::count(const std::string& entity) {
    return onMain([&] { return view_->count(store::FetchRequest(entity)); });
}

} // namespace varek::services::testing
