#include "varek/model/search/UnifiedInboxPredicate.h"

#include "../ModelStoreFixture.h"

#include <set>

using namespace varek;
using namespace varek::model;
using Scope = varek::model::MailSearchLocationScope;

namespace {

class UnifiedInboxPredicateTest : public model::testing::ModelStoreFixture {
protected:
    void SetUp() override {
        ModelStoreFixture::SetUp();
        auto enabled = makeAccount("on@example.com");
        enabled.setIsEnabled(true);
        auto disabled = makeAccount("off@example.com");
        disabled.setIsEnabled(false);
        enabledInbox.emplace(makeMailbox(enabled, "INBOX", "inbox"));
        archive.emplace(makeMailbox(enabled, "Archive", "archive"));
        disabledInbox.emplace(makeMailbox(disabled, "INBOX", "inbox"));
        // "Inbox" is no role: only the exact raw value counts.
        miscased.emplace(makeMailbox(enabled, "Inbox", "Inbox"));
        for (const Mailbox& mailbox : {*enabledInbox, *archive, *disabledInbox, *miscased})
            subjects.emplace(mailbox.id(), makeMessage(mailbox).id());
        context().save();
    }

    std::set<store::Uuid> matching(std::string_view text, Scope scope, std::vector<store::Uuid> mailboxIDs) {
        store::FetchRequest request(std::string(Message::entityName), unifiedInboxPredicate(text, scope, mailboxIDs));
        std::set<store::Uuid> ids;
        for (store::ManagedObject* object : context().fetch(request))
            ids.insert(Message(*object).id());
        return ids;
    }

    store::Uuid messageIn(const Mailbox& mailbox) { return subjects.at(mailbox.id()); }

    std::optional<Mailbox> enabledInbox, archive, disabledInbox, miscased;
    std::unordered_map<store::Uuid, store::Uuid> subjects;
};

TEST_F(UnifiedInboxPredicateTest, InboxesOrSearchedMailboxes) {
    const std::set<store::Uuid> inboxes{messageIn(*enabledInbox)};
    struct Case {
        const char* name;
        const char* text;
        Scope scope;
        std::vector<store::Uuid> mailboxes;
        std::set<store::Uuid> expected;
    };
    const std::vector<Case> cases{
        {"no search", "", Scope::allAccounts, {archive->id()}, inboxes},
        {"blank search", " \n\t", Scope::allAccounts, {archive->id()}, inboxes},
        {"search in the current account", "report", Scope::currentAccount, {archive->id()}, inboxes},
        {"search in the current mailbox", "report", Scope::currentMailbox, {}, inboxes},
        {"search everywhere",
         "report",
         Scope::allAccounts,
         {archive->id(), disabledInbox->id()},
         {messageIn(*archive), messageIn(*disabledInbox)}},
        {"search everywhere without targets", "report", Scope::allAccounts, {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(matching(c.text, c.scope, c.mailboxes), c.expected) << c.name;
}

} // namespace
