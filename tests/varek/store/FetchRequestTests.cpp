#include "varek/store/QueryRunner.h"
#include "varek/store/SqliteConnection.h"
#include "varek/store/StoreError.h"

#include "StoreTestSupport.h"

#include <gtest/gtest.h>

using namespace varek::store;
using namespace varek::store::testing;

namespace {

class FetchRequestTests : public ::testing::Test {
protected:
    void SetUp() override {
        auto& account = makeAccount(*context, "a@varek.test");
        inbox = &makeMailbox(*context, &account, "INBOX");
        other = &makeMailbox(*context, &makeAccount(*context, "b@varek.test"), "INBOX");
        const char* subjects[] = {"Café menu", "CAFE hours", "Report", "Re: report",
                                  "O'Brien'); DROP TABLE \"Message\";--"};
        for (int i = 0; i < 5; ++i) {
            makeMessage(*context, inbox, i + 1, subjects[i], 100 - i * 10).set("isRead", i % 2 == 0);
        }
        makeMessage(*context, other, 1, "Elsewhere", 5);
        context->save();
    }

    std::vector<std::string> subjects(const FetchRequest& request, ObjectContext* on = nullptr) {
        std::vector<std::string> out;
        for (auto* message : (on ? on : context.get())->fetch(request)) {
            out.push_back(message->string("subject"));
        }
        return out;
    }

    FetchRequest messages(std::optional<Predicate> predicate = std::nullopt) {
        FetchRequest request;
        request.entityName = "Message";
        request.predicate = std::move(predicate);
        request.sortDescriptors = {{"date", false}};
        return request;
    }

    std::shared_ptr<PersistentStore> store = openMemoryStore();
    std::shared_ptr<ObjectContext> context = store->newContext({"main"});
    ManagedObject* inbox = nullptr;
    ManagedObject* other = nullptr;
};

TEST_F(FetchRequestTests, TextComparisonsFoldCaseAndDiacriticsOnlyWhenAsked) {
    using Op = Predicate::Op;
    struct Case {
        Predicate predicate;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {Predicate::compare("subject", Op::beginsWith, std::string("Caf")), {"Café menu"}},
        {Predicate::compare("subject", Op::beginsWith, std::string("cafe"), foldCase | foldDiacritics),
         {"Café menu", "CAFE hours"}},
        {Predicate::compare("subject", Op::beginsWith, std::string("cafe"), foldCase), {"CAFE hours"}},
        {Predicate::compare("subject", Op::contains, std::string("report"), foldCase), {"Report", "Re: report"}},
        {Predicate::compare("subject", Op::endsWith, std::string("PORT"), foldCase), {"Report", "Re: report"}},
        {Predicate::compare("subject", Op::endsWith, std::string("")),
         {"Café menu", "CAFE hours", "Report", "Re: report", "O'Brien'); DROP TABLE \"Message\";--", "Elsewhere"}},
        {Predicate::equal("subject", std::string("O'Brien'); DROP TABLE \"Message\";--")),
         {"O'Brien'); DROP TABLE \"Message\";--"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(subjects(messages(c.predicate)), c.expected);
    }
}

TEST_F(FetchRequestTests, KeyPathsInNotAndRelationships) {
    const auto inboxOfA = Predicate::equal("mailbox.account.emailAddress", std::string("a@varek.test"));
    EXPECT_EQ(subjects(messages(inboxOfA && Predicate::equal("isRead", true))).size(), 3u);
    EXPECT_EQ(subjects(messages(!inboxOfA)), std::vector<std::string>{"Elsewhere"});
    EXPECT_EQ(subjects(messages(Predicate::in("uid", {std::int64_t{2}, std::int64_t{4}}) && inboxOfA)),
              (std::vector<std::string>{"CAFE hours", "Re: report"}));
    EXPECT_EQ(subjects(messages(Predicate::relationshipIs("mailbox", other->objectId()))),
              std::vector<std::string>{"Elsewhere"});
    EXPECT_EQ(context->count(messages(Predicate::isNil("messageId"))), 6);
    EXPECT_THROW(context->fetch(messages(Predicate::equal("mailbox.nope", std::int64_t{1}))), StoreError);
    EXPECT_THROW(context->fetch(messages(Predicate::equal("attachments.filename", std::string("x")))), StoreError);
}

TEST_F(FetchRequestTests, UnsavedChangesCountUnlessIgnored) {
    auto all = context->fetch(messages());
    all[0]->set("isRead", false); // Café menu: was read
    context->deleteObject(*all[1]);
    makeMessage(*context, inbox, 9, "New", 1000).set("isRead", true);
    auto read = messages(Predicate::equal("isRead", true));
    EXPECT_EQ(subjects(read), (std::vector<std::string>{"New", "Report", "O'Brien'); DROP TABLE \"Message\";--"}));
    EXPECT_EQ(context->count(read), 3);
    read.includesPendingChanges = false;
    EXPECT_EQ(subjects(read),
              (std::vector<std::string>{"Café menu", "Report", "O'Brien'); DROP TABLE \"Message\";--"}));
}

TEST_F(FetchRequestTests, KeysetPagingMatchesOffsetPaging) {
    for (int i = 0; i < 40; ++i) {
        auto& message =
            makeMessage(*context, inbox, 100 + i, "Bulk " + std::to_string(i), 500 + (i % 7)); // equal dates tie
        if (i % 3 != 0) {
            message.set("snoozedUntil", at(900 + (i % 4))); // an optional key: ties and absent values
        }
    }
    context->save();
    // A required key, and an optional one whose absent values sort first
    // ascending and last descending.
    for (const auto& sort :
         std::vector<SortDescriptor>{{"date", false}, {"snoozedUntil", false}, {"snoozedUntil", true}}) {
        auto request = messages();
        request.sortDescriptors = {sort};
        request.limit = 9;
        std::vector<ObjectId> byOffset;
        std::vector<ObjectId> byKeyset;
        for (request.offset = 0;; request.offset += 9) {
            auto page = context->fetchIds(request);
            byOffset.insert(byOffset.end(), page.begin(), page.end());
            if (page.size() < 9) {
                break;
            }
        }
        request.offset = 0;
        while (true) {
            auto page = context->fetch(request);
            for (auto* object : page) {
                byKeyset.push_back(object->objectId());
            }
            if (page.size() < 9) {
                break;
            }
            request.after = context->cursorAfter(request, *page.back());
        }
        EXPECT_EQ(byOffset.size(), 46u) << sort.keyPath;
        EXPECT_EQ(byKeyset, byOffset) << sort.keyPath << (sort.ascending ? " ascending" : " descending");
    }
}

TEST_F(FetchRequestTests, GroupedCountsAndLimits) {
    FetchRequest request = messages();
    const auto groups = context->countGrouped(request, "isRead");
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0], (std::pair<Value, std::int64_t>{false, 3}));
    EXPECT_EQ(groups[1], (std::pair<Value, std::int64_t>{true, 3}));
    request.limit = 1;
    EXPECT_EQ(context->count(request), 1);
    request.sortDescriptors = {{"subject", true, foldCase | foldDiacritics}};
    EXPECT_EQ(subjects(request), std::vector<std::string>{"CAFE hours"});
}

// The plan SQLite chooses for `sql`, one line per step.
std::vector<std::string> queryPlan(PersistentStore& store, const std::string& sql,
                                   const std::vector<Value>& parameters) {
    auto connection = store.openConnection();
    auto explain = connection->prepareOnce("EXPLAIN QUERY PLAN " + sql);
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        explain->bindValue(static_cast<int>(i + 1), parameters[i]);
    }
    std::vector<std::string> steps;
    while (explain->step()) {
        steps.push_back(explain->columnText(3));
    }
    return steps;
}

// A page deep in a mailbox is read as a hand-written query reads it: down
// the mailbox's date index from the cursor.
TEST(FetchPlanTests, AKeysetPageHasTheHandWrittenQuerysPlan) {
    ScratchFolder folder;
    auto store = openDiskStore(folder.path() / "varek.sqlite");
    auto context = store->newContext({"test"});
    auto& inbox = makeMailbox(*context, &makeAccount(*context, "a@varek.test"), "INBOX");
    for (int i = 0; i < 60; ++i) {
        makeMessage(*context, &inbox, i + 1, "message", 1000 + i / 2);
    }
    context->save();
    FetchRequest request("Message", Predicate::relationshipIs("mailbox", inbox.objectId()), {{"date", false}});
    request.limit = 10;
    request.after = context->cursorAfter(request, *context->fetch(request).back());
    const auto ours = QueryRunner(*context, request).select(false, true);

    const std::string handWritten =
        "SELECT * FROM \"Message\" t0 WHERE t0.\"mailbox\" = ?1 AND (t0.\"date\" < ?2 OR (t0.\"date\" = ?2 AND "
        "t0.\"_pk\" > ?3)) ORDER BY t0.\"date\" DESC, t0.\"_pk\" ASC LIMIT ?4";
    const auto plan =
        queryPlan(*store, handWritten,
                  {inbox.objectId().key, request.after->sortValues.at(0), request.after->rowKey, std::int64_t{10}});
    ASSERT_FALSE(plan.empty());
    EXPECT_EQ(queryPlan(*store, ours.text, ours.parameters), plan) << ours.text;
    // Down an index from the cursor, not a scan of the mailbox's rows.
    EXPECT_NE(plan.front().find("USING INDEX"), std::string::npos) << plan.front();
    EXPECT_NE(plan.front().find("date<"), std::string::npos) << plan.front();
}

} // namespace
