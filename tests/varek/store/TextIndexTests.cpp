// The folded text index: kept in step by every write path, built for a
// store that predates it, and actually consulted by text searches.

#include "varek/store/SqliteConnection.h"
#include "varek/store/TextIndex.h"

#include "StoreTestSupport.h"

#include <gtest/gtest.h>

using namespace varek::store;
using namespace varek::store::testing;

namespace {

constexpr unsigned folded = foldCase | foldDiacritics;

class TextIndexTests : public ::testing::Test {
protected:
    ScratchFolder folder;
    std::filesystem::path storePath = folder.path() / "varek.sqlite";

    // Subjects of the rows whose body contains `text`, folded.
    static std::vector<std::string> bodiesContaining(ObjectContext& context, const std::string& text) {
        FetchRequest request("Message", Predicate::compare("textBody", Predicate::Op::contains, text, folded),
                             {{"subject"}});
        std::vector<std::string> subjects;
        for (const auto& row : context.fetchValues(request, {"subject"})) {
            subjects.push_back(std::get<std::string>(row[0]));
        }
        return subjects;
    }

    // Rows the index itself names for a trigram, without the exact test.
    static std::int64_t indexedRows(PersistentStore& store, const std::string& trigram) {
        auto connection = store.openConnection();
        auto rows = connection->prepareOnce(
            "SELECT count(*) FROM \"MessageSearchText\" WHERE \"MessageSearchText\" MATCH ?");
        rows->bindText(1, "\"" + trigram + "\"");
        rows->step();
        return rows->columnInt(0);
    }
};

using Subjects = std::vector<std::string>;

TEST_F(TextIndexTests, EveryWritePathKeepsTheIndexInStep) {
    auto store = openDiskStore(storePath);
    auto context = store->newContext({"test"});
    auto& mailbox = makeMailbox(*context, &makeAccount(*context, "a@varek.test"), "INBOX");
    auto& edited = makeMessage(*context, &mailbox, 1, "edited", 10);
    edited.set("textBody", std::string("Crème brûlée recipe"));
    auto& removed = makeMessage(*context, &mailbox, 2, "removed", 20);
    removed.set("textBody", std::string("creme anglaise"));
    context->save();
    context->batchInsert({"Message",
                          {"id", "uid", "subject", "fromAddress", "date", "receivedDate", "snippet", "textBody"},
                          {{Uuid::random(), std::int64_t{3}, std::string("bulk"), std::string("b@varek.test"), at(30),
                            at(30), std::string(), std::string("CREME fraîche")}}});
    EXPECT_EQ(bodiesContaining(*context, "crème"), (Subjects{"bulk", "edited", "removed"}));

    edited.set("textBody", std::string("tarte tatin"));
    context->deleteObject(removed);
    context->save();
    EXPECT_EQ(bodiesContaining(*context, "creme"), (Subjects{"bulk"}));
    EXPECT_EQ(bodiesContaining(*context, "TATIN"), (Subjects{"edited"}));
    // A change of an attribute outside the index leaves its entry alone.
    edited.set("isRead", true);
    context->save();
    EXPECT_EQ(bodiesContaining(*context, "tatin"), (Subjects{"edited"}));

    context->batchUpdate({"Message", Predicate::equal("subject", std::string("bulk")),
                          {{"textBody", std::string("sorbet")}}});
    EXPECT_TRUE(bodiesContaining(*context, "creme").empty());
    EXPECT_EQ(bodiesContaining(*context, "sorbet"), (Subjects{"bulk"}));
    EXPECT_EQ(indexedRows(*store, "cre"), 0);
    context->batchDelete({"Message", Predicate::equal("subject", std::string("bulk"))});
    EXPECT_TRUE(bodiesContaining(*context, "sorbet").empty());
    EXPECT_EQ(indexedRows(*store, "sor"), 0);
    EXPECT_EQ(indexedRows(*store, "tat"), 1);
}

TEST_F(TextIndexTests, SearchesGoThroughTheIndexAndAStoreWithoutOneGetsItBuilt) {
    {
        auto store = openDiskStore(storePath);
        auto context = store->newContext({"seed"});
        auto& mailbox = makeMailbox(*context, &makeAccount(*context, "a@varek.test"), "INBOX");
        makeMessage(*context, &mailbox, 1, "one", 10).set("textBody", std::string("Größe"));
        context->save();
        // As a store written before the index existed: no table, no triggers,
        // nothing recorded.
        auto connection = store->openConnection();
        for (const char* sql : {"DROP TRIGGER \"MessageSearchText_insert\"", "DROP TRIGGER \"MessageSearchText_delete\"",
                                "DROP TRIGGER \"MessageSearchText_update\"", "DROP TABLE \"MessageSearchText\""}) {
            connection->execute(sql);
        }
        connection->execute("UPDATE \"_varek_metadata\" SET value = '{}' WHERE key = 'varek.textIndexes'");
        makeMessage(*context, &mailbox, 2, "two", 20).set("textBody", std::string("GROSSE"));
        context->save();
    }
    auto store = openDiskStore(storePath);
    auto context = store->newContext({"check"});
    EXPECT_EQ(bodiesContaining(*context, "grosse"), (Subjects{"one", "two"}));
    EXPECT_EQ(indexedRows(*store, "gro"), 2);

    // Emptied behind the store's back, the index hides the rows from every
    // search long enough to use it; shorter ones scan.
    store->openConnection()->execute("INSERT INTO \"MessageSearchText\" (\"MessageSearchText\") VALUES ('delete-all')");
    EXPECT_TRUE(bodiesContaining(*context, "grosse").empty());
    EXPECT_EQ(bodiesContaining(*context, "gr"), (Subjects{"one", "two"}));

    // Built under another fold: rebuilt at the next opening.
    store->openConnection()->execute(
        "UPDATE \"_varek_metadata\" SET value = '{\"MessageSearchText\":\"other\"}' WHERE key = 'varek.textIndexes'");
    context.reset();
    store.reset();
    store = openDiskStore(storePath);
    EXPECT_EQ(bodiesContaining(*store->newContext({"again"}), "grosse"), (Subjects{"one", "two"}));
}

TEST(TextIndexMatchExpression, QuotesEveryTrigramAndSkipsShortQueries) {
    EXPECT_FALSE(textIndexMatchExpression("ab", {"subject"}));
    EXPECT_FALSE(textIndexMatchExpression("日本", {"subject"}));
    EXPECT_FALSE(textIndexMatchExpression("abc", {}));
    EXPECT_EQ(textIndexMatchExpression("日本語", {"subject"}), "{\"subject\"} : (\"日本語\")");
    EXPECT_EQ(textIndexMatchExpression("a\"b*", {"subject", "textBody"}),
              "{\"subject\" \"textBody\"} : (\"a\"\"b\" AND \"\"\"b*\")");
    // Repeated trigrams once; a long text by a spread of at most sixteen.
    EXPECT_EQ(textIndexMatchExpression("aaaa", {"s"}), "{\"s\"} : (\"aaa\")");
    const auto longQuery = *textIndexMatchExpression(std::string("abcdefghijklmnopqrstuvwxyz0123456789"), {"s"});
    EXPECT_EQ(std::count(longQuery.begin(), longQuery.end(), '"'), 2 + 16 * 2);
    EXPECT_NE(longQuery.find("\"abc\""), std::string::npos);
    EXPECT_NE(longQuery.find("\"789\""), std::string::npos);
}

} // namespace
