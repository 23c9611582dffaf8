#include "varek/model/rules/SmartFolder.h"

#include "../../store/StoreTestSupport.h"

#include <gtest/gtest.h>
#include <unicode/gregocal.h>

using namespace varek::model;
using namespace varek::store::testing;

namespace {

class SmartFolderTests : public ::testing::Test {
protected:
    std::shared_ptr<varek::store::PersistentStore> store = openMemoryStore();
    std::shared_ptr<varek::store::ObjectContext> context = store->newContext({});
};

} // namespace

TEST_F(SmartFolderTests, BuiltInFoldersAreRecognisedUntilTheUserChangesThem) {
    const auto folders = SmartFolder::insertDefaultSmartFolders(*context);
    const BuiltInSmartFolderKind expected[] = {BuiltInSmartFolderKind::today,    BuiltInSmartFolderKind::flagged,
                                               BuiltInSmartFolderKind::unread,   BuiltInSmartFolderKind::attachments,
                                               BuiltInSmartFolderKind::thisWeek, BuiltInSmartFolderKind::snoozed};
    ASSERT_EQ(folders.size(), 6u);
    for (std::size_t i = 0; i < folders.size(); ++i) {
        EXPECT_EQ(folders[i].builtInKind(), expected[i]) << folders[i].name();
        EXPECT_EQ(folders[i].ruleOperator(), "and");
        EXPECT_TRUE(folders[i].isEnabled());
    }
    context->save();

    auto today = folders[0];
    EXPECT_EQ(today.displayName(), "Today");
    today.setName("My day");
    EXPECT_FALSE(today.builtInKind());
    EXPECT_EQ(today.displayName(), "My day");

    auto flagged = folders[1];
    auto rules = flagged.decodedRules();
    rules.push_back(SmartFolderRule{Uuid::random(), RuleField::subject, RuleOperation::contains, "x"});
    flagged.setRules(rules);
    EXPECT_FALSE(flagged.builtInKind());

    auto unread = folders[2];
    unread.setIncludeTrash(true);
    EXPECT_FALSE(unread.builtInKind());

    // The value compares lower-cased; name and icon exactly.
    auto attachments = folders[3];
    attachments.setRules({SmartFolderRule{Uuid::random(), RuleField::hasAttachment, RuleOperation::equals, "TRUE"}});
    EXPECT_EQ(attachments.builtInKind(), BuiltInSmartFolderKind::attachments);
    attachments.setIcon("Paperclip");
    EXPECT_FALSE(attachments.builtInKind());

    auto vip = SmartFolder::create(*context, "Important people", "star", {});
    vip.setId(SmartFolder::vipFolderID());
    vip.setRuleOperator("or");
    EXPECT_EQ(vip.builtInKind(), BuiltInSmartFolderKind::vip);
    EXPECT_EQ(vip.displayName(), "VIP");
}

TEST_F(SmartFolderTests, UnreadableConditionsMatchNothing) {
    auto folder = SmartFolder::create(*context, "Bills", "doc", {});
    EXPECT_EQ(folder.rulesJSON(), "[]");
    folder.object().set("rulesJSON", std::string(R"([{"id":"7D0DE80B-32B1-46CE-AB79-B5FBBF24FD24","field":"Sender",)"
                                                 R"("operation":"contains","value":"x"}])"));
    EXPECT_TRUE(folder.decodedRules().empty());

    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar calendar(status);
    RuleMessageFields message;
    message.subject = "x";
    EXPECT_FALSE(folder.matches(message, currentTimestamp(), calendar));
    const auto predicate = folder.predicate(currentTimestamp(), calendar);
    ASSERT_TRUE(predicate);
    EXPECT_EQ(context->fetch(varek::store::FetchRequest("Message", predicate)).size(), 0u);
}

TEST_F(SmartFolderTests, AMessageWhoseBodyIsNotFetchedIsLeftOut) {
    auto folder =
        SmartFolder::create(*context, "Offers", "tag",
                            {SmartFolderRule{Uuid::random(), RuleField::body, RuleOperation::contains, "offer"}});
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar calendar(status);
    RuleMessageFields message;
    EXPECT_FALSE(folder.matches(message, currentTimestamp(), calendar));
    message.bodyFetched = true;
    message.textBody = "A special OFFER";
    EXPECT_TRUE(folder.matches(message, currentTimestamp(), calendar));
}
