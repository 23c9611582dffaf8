#pragma once
// An in-memory store with the sync tests' account and its INBOX, and stored messages
// made to order, for the store-side tests of the queued actions.
#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/model/entities/Message.h"
#include "varek/store/PersistentStore.h"
#include "varek/store/persistence/CoreDataModel.h"

#include "SyncEngineFixture.h"

#include <gtest/gtest.h>

namespace varek::services::testing {

class ActionsStoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        store::StoreOptions options;
        options.inMemory = true;
        store = store::PersistentStore::open(store::CoreDataModel::sharedModel(), options);
        context = store->newContext(store::ContextOptions("view"));
        auto inbox = insertAccountAndMailbox(*context, "INBOX");
        inbox.setSpecialUseRaw("inbox");
        auto account = *inbox.account();
        context->save();
        mailboxObject = inbox.object().objectId();
        accountObject = account.object().objectId();
    }

    model::Mailbox addMailbox(const model::EmailAccount& account, const std::string& path) {
        auto row = model::Mailbox::insert(*context);
        row.setName(path);
        row.setPath(path);
        row.setDelimiter("/");
        row.setSpecialUseRaw("other");
        row.setAccount(account);
        return row;
    }

    model::Mailbox mailbox() { return model::Mailbox(context->existingObject(mailboxObject)); }
    model::EmailAccount account() { return model::EmailAccount(context->existingObject(accountObject)); }

    // An unsaved message of `in` (the fixture's mailbox by default).
    model::Message addMessage(std::int64_t uid, std::optional<model::Mailbox> in = std::nullopt) {
        auto message = model::Message::insert(*context);
        message.setUid(uid);
        message.setSubject("Stored " + std::to_string(uid));
        message.setFromAddress("stored@varek.test");
        message.setSnippet("stored snippet");
        message.setDate(store::now());
        message.setReceivedDate(store::now());
        message.setMailbox(in ? *in : mailbox());
        return message;
    }

    std::shared_ptr<store::PersistentStore> store;
    std::shared_ptr<store::ObjectContext> context;
    store::ObjectId accountObject;
    store::ObjectId mailboxObject;
};

} // namespace varek::services::testing
