#pragma once
// A configured coordinator over a store on disk, with bob's account of the
// kit's Dovecot: a fresh mailbox holding the test's mail on the server and a
// row for it in the store, Junk and a move target. Bodies are fetched from
// Dovecot through the account connection cache; the body loader counts the
// fetches and can hold one until the test releases it. The test's clock
// moves only when the test moves it.
#include "varek/model/rules/MessageRule.h"
#include "varek/services/imap/EmailAccountManager.h"
#include "varek/services/rules/RuleEvaluation.h"
#include "varek/services/sync/PendingMessageMutationQueue.h"
#include "varek/services/sync/PendingRuleEvaluationStore.h"

#include "../sync/SyncTestSupport.h"

#include <atomic>

namespace varek::services::testing {

class RuleEvaluationTest : public SyncStoreTest {
protected:
    void SetUp() override;
    void TearDown() override;

    std::shared_ptr<SyncCoordinator> makeCoordinator(bool countingLoader);

    // onMain for values a task cannot default-construct (entity handles).
    template <typename F>
    auto onMainValue(F function) {
        return *onMain([&] { return std::optional(function()); });
    }

    // A message delivered to the test's mailbox on the server and its row
    // (UID in delivery order, unread, no body) with a queued evaluation.
    model::Message deliver(const std::string& from, const std::string& subject, const std::string& body);
    // A saved row of the test's mailbox without evaluation (call on main).
    model::Message addRow(std::int64_t uid, const std::string& from, const std::string& subject);
    model::MessageRule addRule(const std::string& name, model::RuleField field, const std::string& value,
                               model::MessageRuleAction action, std::int64_t sortOrder,
                               std::optional<store::Uuid> target = std::nullopt);
    std::optional<model::PendingRuleEvaluation> evaluationOf(const model::Message& message);
    std::int64_t count(const std::string& entity);

    // Stores the user's choice to send the sender's mail to Junk.
    void blockSender(const std::string& address);
    // From now on the sender preferences cannot be read.
    void makePreferencesUnreadable();
    bool processDue() { return onMainAwait(coordinator->rules().processDueRuleEvaluations(accountID)); }
    bool retry() { return onMainAwait(coordinator->rules().retryRuleEvaluations()); }

    std::shared_ptr<EmailAccountManager> manager;
    std::shared_ptr<SyncCoordinator> coordinator;
    std::string path;
    std::int64_t uidValidity = 0;
    std::int64_t nextUID = 1;
    store::Uuid accountID;
    std::optional<model::EmailAccount> account;
    std::optional<model::Mailbox> mailbox;
    std::optional<model::Mailbox> junk;
    std::optional<model::Mailbox> target;
    // The next save of a rule action group fails.
    bool failNextRuleSave = false;
    store::Date clock = store::now();

    std::atomic<int> bodyFetches{0};
    // Run by the loader on the main thread before it fetches.
    std::function<void()> duringFetch;
    // While set, the loader waits until releaseFetch().
    bool holdFetch = false;
    void releaseFetch();

private:
    asio::awaitable<IMAPMessageBody> loadBody(model::EmailAccountSnapshot account, std::uint32_t uid,
                                              std::string mailboxPath);
    std::shared_ptr<asio::steady_timer> gate_;
};

} // namespace varek::services::testing
