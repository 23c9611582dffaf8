#include "varek/model/rules/SmartFolderPredicate.h"

#include "varek/model/rules/SmartFolder.h"

#include "../../store/StoreTestSupport.h"

#include <gtest/gtest.h>
#include <unicode/gregocal.h>

#include <algorithm>
#include <memory>

using namespace varek::model;
using namespace varek::store::testing;
using varek::store::ManagedObject;
using varek::store::ObjectContext;

namespace {

SmartFolderRule rule(RuleField field, RuleOperation operation, std::string value) {
    return SmartFolderRule{Uuid::random(), field, operation, std::move(value)};
}

// A seeded store and the conditions run against it, both in the store and in
// memory over the same rows.
class SmartFolderPredicateTests : public ::testing::Test {
protected:
    void SetUp() override {
        UErrorCode status = U_ZERO_ERROR;
        calendar.reset(new icu::GregorianCalendar(icu::TimeZone::createTimeZone("UTC"), icu::Locale("en_GB"), status));
        ASSERT_TRUE(U_SUCCESS(status));
        store = openMemoryStore();
        context = store->newContext({});
        auto& account = makeAccount(*context, "me@varek.test");
        auto* mailbox = &makeMailbox(*context, &account, "INBOX");
        // now: 2024-05-15 12:00 UTC, a Wednesday.
        const std::int64_t day = 86400, noon = 1715774400;
        add(*mailbox, "Café invoice", "billing@shop.test", std::string("Shop"), noon - 3600, false, false, false, {});
        add(*mailbox, "Lunch", "ann@varek.test", std::nullopt, noon - 2 * day, true, true, false, noon + 3600);
        add(*mailbox, "INVOICE 42", "Billing@Shop.test", std::string(""), noon - 10 * day, true, false, true,
            noon - 60);
        add(*mailbox, "Holiday", "bob@varek.test", std::string("Bob"), noon - 40 * day, false, true, true, {});
        context->save();
        now = at(noon);
    }

    void add(ManagedObject& mailbox, std::string subject, std::string from, std::optional<std::string> fromName,
             std::int64_t date, bool isRead, bool isFlagged, bool hasAttachments, std::optional<std::int64_t> snoozed) {
        auto& message = makeMessage(*context, &mailbox, ++rowCount, subject, date);
        message.set("toAddresses", varek::store::StringList{"me@varek.test"});
        message.set("fromAddress", from);
        if (fromName) {
            message.set("fromName", *fromName);
        }
        message.set("isRead", isRead);
        message.set("isFlagged", isFlagged);
        message.set("hasAttachments", hasAttachments);
        if (snoozed) {
            message.set("snoozedUntil", at(*snoozed));
        }
    }

    // Subjects of the rows the store finds, in row order.
    std::vector<std::string> fetched(const std::vector<SmartFolderRule>& rules, std::string_view op = "and") {
        auto predicate = smartFolderPredicate(rules, op, now, *calendar);
        EXPECT_TRUE(predicate);
        std::vector<std::string> subjects;
        for (auto* message : context->fetch(varek::store::FetchRequest("Message", predicate))) {
            subjects.push_back(std::get<std::string>(message->value("subject")));
        }
        std::sort(subjects.begin(), subjects.end());
        return subjects;
    }

    // The same conditions as a folder evaluated in memory over the stored
    // messages, read back from the store.
    std::vector<std::string> evaluated(const std::vector<SmartFolderRule>& rules, std::string_view op = "and") {
        context->reset();
        auto folder = SmartFolder::create(*context, "Folder", "folder", rules);
        folder.setRuleOperator(std::string(op));
        std::vector<Message> stored;
        for (auto* object : context->fetch(varek::store::FetchRequest("Message"))) {
            stored.emplace_back(*object);
        }
        std::vector<std::string> subjects;
        for (const auto& message : folder.evaluate(stored, now, *calendar)) {
            subjects.push_back(message.subject());
        }
        std::sort(subjects.begin(), subjects.end());
        return subjects;
    }

    std::unique_ptr<icu::Calendar> calendar;
    std::shared_ptr<varek::store::PersistentStore> store;
    std::shared_ptr<ObjectContext> context;
    std::int64_t rowCount = 0;
    Timestamp now;
};

using Subjects = std::vector<std::string>;

} // namespace

TEST_F(SmartFolderPredicateTests, ConditionsSelectTheRowsTheyDescribe) {
    struct Case {
        SmartFolderRule condition;
        Subjects expected;
    };
    const Case cases[] = {
        // [cd]: case and diacritics both ignored in the store.
        {rule(RuleField::subject, RuleOperation::contains, "cafe"), {"Café invoice"}},
        {rule(RuleField::subject, RuleOperation::contains, "Invoice"), {"Café invoice", "INVOICE 42"}},
        {rule(RuleField::from, RuleOperation::equals, "billing@shop.test"), {"Café invoice", "INVOICE 42"}},
        {rule(RuleField::from, RuleOperation::endsWith, "@VAREK.test"), {"Holiday", "Lunch"}},
        {rule(RuleField::subject, RuleOperation::startsWith, "lun"), {"Lunch"}},
        // Absent and empty names alike.
        {rule(RuleField::fromName, RuleOperation::isEmpty, ""), {"INVOICE 42", "Lunch"}},
        {rule(RuleField::fromName, RuleOperation::isNotEmpty, ""), {"Café invoice", "Holiday"}},
        {rule(RuleField::isFlagged, RuleOperation::equals, "TRUE"), {"Holiday", "Lunch"}},
        {rule(RuleField::isFlagged, RuleOperation::notEquals, "false"), {"Holiday", "Lunch"}},
        {rule(RuleField::isRead, RuleOperation::equals, "false"), {"Café invoice", "Holiday"}},
        {rule(RuleField::hasAttachment, RuleOperation::equals, "true"), {"Holiday", "INVOICE 42"}},
        // Snoozed only while the time lies ahead.
        {rule(RuleField::isSnoozed, RuleOperation::equals, "true"), {"Lunch"}},
        {rule(RuleField::isSnoozed, RuleOperation::notEquals, "true"), {"Café invoice", "Holiday", "INVOICE 42"}},
        {rule(RuleField::date, RuleOperation::within, " Today"), {"Café invoice"}},
        {rule(RuleField::date, RuleOperation::within, "thisweek"), {"Café invoice", "Lunch"}},
        {rule(RuleField::date, RuleOperation::within, "7"), {"Café invoice", "Lunch"}},
        {rule(RuleField::date, RuleOperation::lessThan, "30"), {"Holiday"}},
        {rule(RuleField::date, RuleOperation::greaterThan, "thismonth"), {}},
        {rule(RuleField::date, RuleOperation::lessThan, "thismonth"), {"Holiday"}},
    };
    for (const auto& c : cases) {
        const std::vector<SmartFolderRule> rules{c.condition};
        EXPECT_EQ(fetched(rules), c.expected)
            << rawValue(c.condition.field) << " " << rawValue(c.condition.operation) << " " << c.condition.value;
        if (c.condition.value != "cafe") { // memory folds case only
            EXPECT_EQ(evaluated(rules), c.expected) << "in memory: " << c.condition.value;
        }
    }
}

TEST_F(SmartFolderPredicateTests, ListsCombineOrGiveNoPredicate) {
    const auto subjectInvoice = rule(RuleField::subject, RuleOperation::contains, "invoice");
    const auto bodyTest = rule(RuleField::body, RuleOperation::contains, "y");
    const auto negated = rule(RuleField::subject, RuleOperation::notEquals, "Lunch");
    const auto invalid = rule(RuleField::isRead, RuleOperation::equals, "maybe");
    const auto flagged = rule(RuleField::isFlagged, RuleOperation::equals, "true");

    EXPECT_FALSE(smartFolderPredicate({subjectInvoice, bodyTest}, "or", now, *calendar));
    EXPECT_EQ(fetched({subjectInvoice, bodyTest}, "and"), (Subjects{"Café invoice", "INVOICE 42"}));
    EXPECT_FALSE(smartFolderPredicate({negated}, "and", now, *calendar));
    EXPECT_FALSE(smartFolderPredicate({negated}, "or", now, *calendar));

    EXPECT_EQ(fetched({}), Subjects{});
    EXPECT_EQ(fetched({invalid, flagged}, "and"), Subjects{});
    EXPECT_EQ(fetched({invalid, flagged}, "or"), (Subjects{"Holiday", "Lunch"}));
    // Any operator text other than exactly "or" means all.
    EXPECT_EQ(fetched({subjectInvoice, flagged}, "OR"), Subjects{});
    EXPECT_EQ(fetched({subjectInvoice, flagged}, "or"), (Subjects{"Café invoice", "Holiday", "INVOICE 42", "Lunch"}));
}

TEST_F(SmartFolderPredicateTests, StoredBodiesAndRecipientsDecideInMemoryWhereThePredicateCannot) {
    for (auto* message : context->fetch(varek::store::FetchRequest("Message"))) {
        const auto subject = std::get<std::string>(message->value("subject"));
        if (subject == "Café invoice") {
            message->set("bodyFetched", true);
            message->set("htmlBody", std::string("<p>Please <b>pay</b> the amount due</p>"));
        } else if (subject == "INVOICE 42") {
            // A body column without the fetched mark is not trusted.
            message->set("textBody", std::string("pay now"));
        }
    }
    context->save();
    const std::vector<SmartFolderRule> rules{rule(RuleField::subject, RuleOperation::contains, "invoice"),
                                             rule(RuleField::body, RuleOperation::contains, "PAY the"),
                                             rule(RuleField::anyRecipient, RuleOperation::equals, "ME@varek.test")};
    // The store narrows by the subject alone; memory decides the rest and
    // leaves out the message whose body is not there yet.
    EXPECT_EQ(fetched(rules), (Subjects{"Café invoice", "INVOICE 42"}));
    EXPECT_EQ(evaluated(rules), Subjects{"Café invoice"});
    EXPECT_EQ(evaluated({rule(RuleField::to, RuleOperation::contains, "someone")}), Subjects{});
}

TEST_F(SmartFolderPredicateTests, BuiltInFoldersSelectTheSameStoredMessagesInTheStoreAndInMemory) {
    const std::vector<Subjects> expected = {
        {"Café invoice"},            // Today
        {"Holiday", "Lunch"},        // Flagged
        {"Café invoice", "Holiday"}, // Unread
        {"Holiday", "INVOICE 42"},   // Attachments
        {"Café invoice", "Lunch"},   // This Week
        {"Lunch"},                   // Snoozed
    };
    // Read before the evaluation resets the context.
    std::vector<std::pair<std::string, std::vector<SmartFolderRule>>> folders;
    for (const auto& folder : SmartFolder::insertDefaultSmartFolders(*context)) {
        folders.emplace_back(folder.name(), folder.decodedRules());
    }
    ASSERT_EQ(folders.size(), expected.size());
    for (std::size_t i = 0; i < folders.size(); ++i) {
        EXPECT_EQ(fetched(folders[i].second), expected[i]) << folders[i].first;
        EXPECT_EQ(evaluated(folders[i].second), expected[i]) << folders[i].first;
    }
}
