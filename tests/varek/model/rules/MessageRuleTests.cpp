#include "varek/model/rules/MessageRule.h"

#include "../ModelStoreFixture.h"

#include <functional>

using namespace varek::model;
using varek::model::testing::ModelStoreFixture;

namespace {

SmartFolderRule condition(RuleField field, RuleOperation operation, std::string value) {
    return SmartFolderRule{Uuid::random(), field, operation, std::move(value)};
}

class MessageRuleTests : public ModelStoreFixture {};

} // namespace

TEST(MessageRuleValidation, TheFirstProblemIsReported) {
    const auto subject = condition(RuleField::subject, RuleOperation::contains, "invoice");
    const auto blankValue = condition(RuleField::subject, RuleOperation::contains, "  ");
    const auto destination = Uuid::random();
    const std::unordered_set<Uuid> existing{destination};
    const std::unordered_set<Uuid> others{Uuid::random()};
    struct Case {
        std::string name;
        std::vector<SmartFolderRule> conditions;
        MessageRuleAction action;
        std::optional<Uuid> target;
        std::optional<std::unordered_set<Uuid>> mailboxes;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {" \n\t", {subject}, MessageRuleAction::flag, std::nullopt, std::nullopt, "Enter a rule name."},
        {"Bills", {}, MessageRuleAction::flag, std::nullopt, std::nullopt, "Add at least one condition."},
        {"Bills",
         {subject, blankValue},
         MessageRuleAction::flag,
         std::nullopt,
         std::nullopt,
         "Enter a value for this condition."},
        {"Bills", {subject}, MessageRuleAction::move, std::nullopt, std::nullopt, "Choose a destination mailbox."},
        {"Bills",
         {subject},
         MessageRuleAction::move,
         destination,
         others,
         "The destination mailbox no longer exists. Choose another mailbox."},
        {"Bills", {subject}, MessageRuleAction::move, destination, existing, std::nullopt},
        {"Bills", {subject}, MessageRuleAction::move, destination, std::nullopt, std::nullopt},
        {"Bills", {subject}, MessageRuleAction::flag, std::nullopt, others, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MessageRule::validateConfiguration(c.name, c.conditions, c.action, c.target, c.mailboxes), c.expected)
            << c.name << " " << rawValue(c.action);
    }
}

TEST_F(MessageRuleTests, CreationDefaultsAndUnknownStoredValues) {
    auto rule = MessageRule::create(context(), "Bills", {condition(RuleField::subject, RuleOperation::contains, "x")});
    EXPECT_EQ(rule.ruleOperator(), "and");
    EXPECT_EQ(rule.actionRaw(), "move");
    EXPECT_TRUE(rule.isEnabled());
    EXPECT_EQ(rule.sortOrder(), 0);
    EXPECT_FALSE(rule.targetMailboxId());
    EXPECT_EQ(rule.decodedConditions().size(), 1u);
    EXPECT_EQ(rule.validationMessage(), "Choose a destination mailbox.");

    // An action that names none acts as move.
    rule.setActionRaw("Flag");
    EXPECT_EQ(rule.action(), MessageRuleAction::move);
    EXPECT_EQ(rule.validationMessage(), "Choose a destination mailbox.");
    rule.setActionRaw("flag");
    EXPECT_EQ(rule.validationMessage(), std::nullopt);

    rule.object().set("rulesJSON", std::string("[{\"field\":\"Sender\"}]"));
    EXPECT_TRUE(rule.decodedConditions().empty());
    EXPECT_EQ(rule.validationMessage(), "Add at least one condition.");
    EXPECT_EQ(displayTitle(MessageRuleAction::junk), "Move to Junk");
}

TEST_F(MessageRuleTests, EvaluationOfStoredMessages) {
    auto account = makeAccount();
    auto message = makeMessage(makeMailbox(account, "INBOX"));
    message.setSubject("Your INVOICE 42");
    auto rule = MessageRule::create(context(), "Bills",
                                    {condition(RuleField::subject, RuleOperation::contains, "invoice"),
                                     condition(RuleField::body, RuleOperation::contains, "due")});
    rule.setAction(MessageRuleAction::flag);
    EXPECT_EQ(rule.evaluate(message), RuleMatchResult::needsBody);
    rule.setRuleOperator("or");
    EXPECT_EQ(rule.evaluate(message), RuleMatchResult::match);
    message.setBodyFetched(true);
    message.setTextBody(std::string("Payment is due"));
    rule.setRuleOperator("and");
    EXPECT_EQ(rule.evaluate(message), RuleMatchResult::match);

    // An invalid rule never matches, whatever its conditions say.
    rule.setName(" \n ");
    EXPECT_EQ(rule.evaluate(message), RuleMatchResult::noMatch);
    rule.setName("Bills");
    rule.setAction(MessageRuleAction::move);
    EXPECT_EQ(rule.evaluate(message), RuleMatchResult::noMatch);
}

TEST_F(MessageRuleTests, TheHashCoversWhatTheRuleDoes) {
    const auto target = *Uuid::parse("7D0DE80B-32B1-46CE-AB79-B5FBBF24FD24");
    auto make = [&] {
        auto rule = MessageRule::create(context(), "Bills",
                                        {condition(RuleField::fromName, RuleOperation::notContains, "a/b é"),
                                         condition(RuleField::subject, RuleOperation::contains, "x")});
        rule.setTargetMailboxId(target);
        return rule;
    };
    auto rule = make();
    EXPECT_EQ(rule.canonicalConfiguration(),
              R"({"action":"move","conditions":[{"field":"From Name","operation":"does not contain","value":"a/b é"},)"
              R"({"field":"Subject","operation":"contains","value":"x"}],"ruleOperator":"and","schemaVersion":1,)"
              R"("sortOrder":0,"targetMailboxID":"7d0de80b-32b1-46ce-ab79-b5fbbf24fd24"})");
    const auto hash = rule.configurationHash();
    ASSERT_EQ(hash.size(), 64u);
    EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos);

    // Name, enabled state, creation date and condition ids do not count;
    // neither does an action text that names no action, read as move.
    auto twin = make();
    twin.setName("Other");
    twin.setIsEnabled(false);
    twin.setCreatedDate(varek::store::now() - std::chrono::hours(24));
    twin.setActionRaw("unknown");
    EXPECT_EQ(twin.configurationHash(), hash);

    using Change = std::function<void(MessageRule&)>;
    const Change changes[] = {
        [](MessageRule& r) { r.setSortOrder(1); },
        [](MessageRule& r) { r.setRuleOperator("And"); },
        [](MessageRule& r) { r.setAction(MessageRuleAction::flag); },
        [](MessageRule& r) { r.setTargetMailboxId(std::nullopt); },
        [](MessageRule& r) {
            auto conditions = r.decodedConditions();
            std::swap(conditions[0], conditions[1]);
            r.setConditions(conditions);
        },
        [](MessageRule& r) {
            auto conditions = r.decodedConditions();
            conditions[1].value = "X";
            r.setConditions(conditions);
        },
    };
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        auto changed = make();
        changes[i](changed);
        EXPECT_NE(changed.configurationHash(), hash) << "change " << i;
    }
}
