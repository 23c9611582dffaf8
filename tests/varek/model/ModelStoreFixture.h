#pragma once

#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/model/entities/Message.h"
#include "varek/store/ObjectContext.h"
#include "varek/store/PersistentStore.h"
#include "varek/store/persistence/CoreDataModel.h"

#include <gtest/gtest.h>

namespace varek::model::testing {

// An in-memory store of the current model with one context, and builders
// for the rows the model tests need.
class ModelStoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        store::StoreOptions options;
        options.inMemory = true;
        store_ = store::PersistentStore::open(store::CoreDataModel::sharedModel(), options);
        store::ContextOptions contextOptions;
        contextOptions.name = "test";
        context_ = store_->newContext(contextOptions);
    }

    store::ObjectContext& context() { return *context_; }

    EmailAccount makeAccount(std::string address = "me@example.com") {
        EmailAccount account = EmailAccount::insert(*context_);
        account.setDisplayName("Me");
        account.setEmailAddress(address);
        account.setUsername(address);
        account.setImapHost("imap.example.com");
        account.setImapPort(993);
        account.setSmtpHost("smtp.example.com");
        account.setSmtpPort(587);
        account.setUseSSL(true);
        return account;
    }

    Mailbox makeMailbox(const EmailAccount& account, std::string path, std::string role = "") {
        Mailbox mailbox = Mailbox::insert(*context_);
        mailbox.setName(path);
        mailbox.setPath(path);
        mailbox.setDelimiter("/");
        mailbox.setSpecialUseRaw(std::move(role));
        mailbox.setAccount(account);
        return mailbox;
    }

    Message makeMessage(const std::optional<Mailbox>& mailbox, std::int64_t uid = 1) {
        Message message = Message::insert(*context_);
        message.setUid(uid);
        message.setSubject("Subject");
        message.setFromAddress("sender@example.com");
        message.setSnippet("");
        message.setDate(store::now());
        message.setReceivedDate(store::now());
        message.setMailbox(mailbox);
        return message;
    }

    std::shared_ptr<store::PersistentStore> store_;
    std::shared_ptr<store::ObjectContext> context_;
};

} // namespace varek::model::testing
