// Sender and thread preferences over a real store: the address rule, the
// life of the rows, the VIP smart folder, who may notify, and that a failed
// change leaves the store as it was.

#include "varek/services/threading/SenderThreadPreferenceService.h"

#include "varek/model/rules/SmartFolder.h"
#include "varek/store/StoreError.h"

#include "../../model/ModelStoreFixture.h"

#include <gtest/gtest.h>

using namespace varek;
using namespace varek::services;

namespace {

using Snapshot = SenderThreadPreferenceSnapshot;

TEST(SenderThreadPreferenceService, NormalizedSenderAddress) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"  Ann <ANN.E\xCC\x81@Example.COM>\n", "ann.\xC3\xA9@example.com"}, // decomposed é composed
        {"Bob@Example.com", "bob@example.com"},
        {"<a@x.org> via <B@Y.org> tail", "b@y.org"},       // the last "<", the first ">" after it
        {"x <a@b.org> <c@d.org", std::nullopt},           // taken whole: has blanks
        {"name<c@d.org", "name<c@d.org"},                 // no ">" after the last "<": whole text
        {"@example.com", std::nullopt},
        {"user@", std::nullopt},
        {"no-at-sign", std::nullopt},
        {"a@b@c", "a@b@c"},
        {"", std::nullopt},
        {"Ann <>", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(SenderThreadPreferenceService::normalizedSenderAddress(text), expected) << text;
    }
}

class SenderThreadPreferenceServiceTest : public model::testing::ModelStoreFixture {
protected:
    void SetUp() override {
        ModelStoreFixture::SetUp();
        account = makeAccount();
        inbox = makeMailbox(*account, "INBOX");
        context().save();
        preferences.emplace(context(), [this] { return store::Date(std::chrono::seconds(clock)); });
    }

    model::Message message(const std::string& from, const std::string& threadId) {
        auto m = makeMessage(*inbox, ++uid);
        m.setFromAddress(from);
        m.setThreadId(threadId);
        return m;
    }

    std::int64_t count(std::string_view entity) { return context().count(store::FetchRequest(std::string(entity))); }

    std::optional<model::SmartFolder> vipFolder() {
        const auto rows = context().fetch(store::FetchRequest(
            "SmartFolder", store::Predicate::equal("id", SenderThreadPreferenceService::vipSmartFolderID())));
        if (rows.empty()) return std::nullopt;
        return model::SmartFolder(*rows.front());
    }

    std::int64_t clock = 1000;
    std::optional<SenderThreadPreferenceService> preferences;
    SenderThreadPreferenceService& service() { return *preferences; }
    std::optional<model::EmailAccount> account;
    std::optional<model::Mailbox> inbox;
    std::int64_t uid = 0;
};

TEST_F(SenderThreadPreferenceServiceTest, BlockingKeepsARowOnlyWhileBlockedOrVIP) {
    auto blocked = service().setSenderBlocked("spam@x.org", true, false);
    EXPECT_EQ(blocked, (Snapshot{"spam@x.org", true, false, false, false, false}));
    EXPECT_TRUE(service().junkMovingBlockedSenders().empty());
    service().setSenderBlocked("junk@x.org", true, true);
    EXPECT_EQ(service().junkMovingBlockedSenders(), (std::set<std::string>{"junk@x.org"}));

    service().setSenderVIP("junk@x.org", true, false);
    clock = 2000;
    EXPECT_EQ(service().setSenderBlocked("junk@x.org", false, true), (Snapshot{"junk@x.org", false, false, true, false, false}));
    const auto kept = service().senderPreference("junk@x.org", false);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->createdAt(), store::Date(std::chrono::seconds(1000)));
    EXPECT_EQ(kept->updatedAt(), store::Date(std::chrono::seconds(2000)));

    EXPECT_EQ(service().setSenderBlocked("spam@x.org", false, false), (Snapshot{"spam@x.org"}));
    // vip false with the override asked: stored off, the row stays only while blocked.
    service().setSenderBlocked("both@x.org", true, false);
    EXPECT_EQ(service().setSenderVIP("both@x.org", false, true), (Snapshot{"both@x.org", true}));
    EXPECT_EQ(count("SenderPreference"), 2); // junk@ (VIP) and both@ (blocked)
    EXPECT_FALSE(context().hasChanges());
}

TEST_F(SenderThreadPreferenceServiceTest, TheVIPFolderFollowsTheVIPSenders) {
    service().setSenderVIP("zed@x.org", true, true);
    auto folder = vipFolder();
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->name(), "VIP");
    EXPECT_EQ(folder->icon(), "star.fill");
    EXPECT_EQ(folder->ruleOperator(), "or");
    ASSERT_EQ(folder->decodedRules().size(), 1u);

    // The user's edits are overwritten at the next VIP change.
    folder->setName("My people");
    folder->setIsEnabled(false);
    folder->setSortOrder(7);
    context().save();
    service().setSenderVIP("amy@x.org", true, false);
    folder = vipFolder();
    EXPECT_EQ(folder->name(), "VIP");
    EXPECT_TRUE(folder->isEnabled());
    EXPECT_EQ(folder->sortOrder(), 7);
    const auto rules = folder->decodedRules();
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].value, "amy@x.org");
    EXPECT_EQ(rules[1].value, "zed@x.org");
    EXPECT_EQ(rules[0].field, model::RuleField::from);
    EXPECT_EQ(rules[0].operation, model::RuleOperation::equals);

    // Blocking does not touch the folder; removing the last VIP removes it.
    service().setSenderBlocked("amy@x.org", true, false);
    service().setSenderVIP("amy@x.org", false, false);
    EXPECT_EQ(vipFolder()->decodedRules().size(), 1u);
    service().setSenderVIP("zed@x.org", false, false);
    EXPECT_FALSE(vipFolder());
    EXPECT_EQ(count("SenderPreference"), 1); // amy@, still blocked
}

TEST_F(SenderThreadPreferenceServiceTest, MutingAThreadAndWhoMayNotify) {
    auto vip = message("VIP <Boss@x.org>", "<Thread-A@x.org>");
    auto vipNoOverride = message("plain-vip@x.org", "thread-b");
    auto muted = message("boss@x.org", "thread-muted");
    auto blockedVIP = message("both@x.org", "thread-c");
    auto other = message("someone@x.org", "thread-d");
    context().save();
    service().setSenderVIP("boss@x.org", true, true);
    service().setSenderVIP("plain-vip@x.org", true, false);
    service().setSenderVIP("both@x.org", true, true);
    service().setSenderBlocked("both@x.org", true, false);

    const auto after = service().setThreadMuted(true, muted);
    EXPECT_TRUE(after.isThreadMuted);
    EXPECT_TRUE(after.isVIP);
    // The identifier is the base key lower-cased; the thread key keeps its case.
    EXPECT_EQ(SenderThreadPreferenceService::threadScope(vip)->threadIdentifier, "<thread-a@x.org>");

    const std::vector<model::Message> all = {vip, vipNoOverride, muted, blockedVIP, other};
    const auto ids = [](const NotifiableMessages& n) {
        std::vector<Uuid> out;
        for (const auto& m : n.messages) out.push_back(m.id());
        return out;
    };
    const auto whileMuted = service().notifiableMessages(all, true);
    EXPECT_EQ(ids(whileMuted), (std::vector<Uuid>{vip.id()}));
    EXPECT_TRUE(whileMuted.vipOverrodeAccountMute);
    const auto open = service().notifiableMessages(all, false);
    EXPECT_EQ(ids(open), (std::vector<Uuid>{vip.id(), vipNoOverride.id(), other.id()}));
    EXPECT_FALSE(open.vipOverrodeAccountMute);
    EXPECT_FALSE(service().notifiableMessages({vipNoOverride}, true).vipOverrodeAccountMute);

    // Unmuting deletes the row; unmuting a thread without one creates nothing.
    EXPECT_FALSE(service().setThreadMuted(false, muted).isThreadMuted);
    EXPECT_FALSE(service().setThreadMuted(false, other).isThreadMuted);
    EXPECT_EQ(count("ThreadPreference"), 0);

    // Without an account there is no thread to mute.
    auto homeless = makeMessage(std::nullopt, 99);
    homeless.setFromAddress("boss@x.org");
    const auto unchanged = service().setThreadMuted(true, homeless);
    EXPECT_FALSE(unchanged.isThreadMuted);
    EXPECT_TRUE(unchanged.isVIP);
    EXPECT_EQ(count("ThreadPreference"), 0);
    context().deleteObject(homeless.object());

    service().setThreadMuted(true, other);
    service().deleteThreadPreferences(account->id());
    context().save();
    EXPECT_EQ(count("ThreadPreference"), 0);
    EXPECT_EQ(count("SenderPreference"), 3);
}

TEST_F(SenderThreadPreferenceServiceTest, AFailedSaveUndoesTheWholeChange) {
    service().setSenderVIP("first@x.org", true, false);
    SenderThreadPreferenceService failing(context(), [] { return store::Date{}; }, [](store::ObjectContext&) {
        throw store::StoreError(store::StoreError::Kind::database, "disk full");
    });
    EXPECT_THROW(failing.setSenderVIP("second@x.org", true, true), store::StoreError);
    EXPECT_THROW(failing.setSenderVIP("first@x.org", false, false), store::StoreError);
    EXPECT_FALSE(context().hasChanges());
    EXPECT_EQ(count("SenderPreference"), 1);
    ASSERT_TRUE(vipFolder());
    EXPECT_EQ(vipFolder()->decodedRules().size(), 1u);
}

} // namespace
