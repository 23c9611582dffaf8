#pragma once
// An in-memory store with one context, a clock the test moves, and builders
// for the accounts, mailboxes, messages and rule evaluation records that the
// rule tests arrange.
#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/model/entities/Message.h"
#include "varek/model/rules/PendingRuleEvaluation.h"
#include "varek/services/sync/PendingRuleEvaluationStore.h"
#include "varek/store/ObjectContext.h"
#include "varek/store/PersistentStore.h"
#include "varek/store/persistence/CoreDataModel.h"

#include <gtest/gtest.h>

namespace varek::services::testing {

class RuleEvaluationFixture : public ::testing::Test {
protected:
    void SetUp() override {
        store::StoreOptions options;
        options.inMemory = true;
        store_ = store::PersistentStore::open(store::CoreDataModel::sharedModel(), options);
        context_ = store_->newContext(store::ContextOptions("rules"));
    }

    store::ObjectContext& context() { return *context_; }
    PendingRuleEvaluationStore evaluationStore() {
        return PendingRuleEvaluationStore(*context_, [this] { return clock; });
    }

    model::EmailAccount makeAccount(bool enabled = true, std::optional<std::string> kind = std::nullopt) {
        auto account = model::EmailAccount::insert(*context_);
        account.setDisplayName("Me");
        account.setEmailAddress("me@varek.test");
        account.setUsername("me");
        account.setImapHost("127.0.0.1");
        account.setImapPort(993);
        account.setSmtpHost("127.0.0.1");
        account.setSmtpPort(587);
        account.setUseSSL(true);
        account.setIsEnabled(enabled);
        account.setAccountKindRaw(std::move(kind));
        return account;
    }

    model::Mailbox makeMailbox(const model::EmailAccount& account, const std::string& path,
                               const std::string& role = "other") {
        auto mailbox = model::Mailbox::insert(*context_);
        mailbox.setName(path);
        mailbox.setPath(path);
        mailbox.setDelimiter("/");
        mailbox.setSpecialUseRaw(role);
        mailbox.setAccount(account);
        return mailbox;
    }

    model::Message makeMessage(const std::optional<model::Mailbox>& mailbox, std::int64_t uid,
                               std::string from = "sender@varek.test") {
        auto message = model::Message::insert(*context_);
        message.setUid(uid);
        message.setSubject("Subject " + std::to_string(uid));
        message.setFromAddress(std::move(from));
        message.setSnippet("");
        message.setDate(clock);
        message.setReceivedDate(clock);
        message.setBodyFetched(false);
        message.setMailbox(mailbox);
        return message;
    }

    // A queued record for the message as the sync engine writes it, at `at`.
    model::PendingRuleEvaluation queue(const model::Message& message, std::optional<store::Date> at = std::nullopt) {
        auto record = PendingRuleEvaluationStore::enqueueForSyncedMessage(message, *context_, at.value_or(clock));
        EXPECT_TRUE(record.has_value());
        return *record;
    }

    std::shared_ptr<store::PersistentStore> store_;
    std::shared_ptr<store::ObjectContext> context_;
    store::Date clock = std::chrono::time_point_cast<std::chrono::microseconds>(
        std::chrono::sys_days(std::chrono::year(2026) / 3 / 1) + std::chrono::hours(9));
};

} // namespace varek::services::testing
