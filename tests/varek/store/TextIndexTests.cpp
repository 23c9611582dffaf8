// The folded text index: kept in step by every write path, built for a
// store that predates it, and actually consulted by text searches.

#include "varek/store/QueryRunner.h"
#include "varek/store/SqliteConnection.h"
#include "varek/store/TextIndex.h"

#include "StoreTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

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

// A query whose trigrams are mostly in every row is narrowed by its rare
// ones; a row holding those apart must still fail the exact test.
TEST_F(TextIndexTests, RareTrigramsNarrowAndTheExactTestDecides) {
    auto store = openDiskStore(storePath);
    auto context = store->newContext({"test"});
    auto& mailbox = makeMailbox(*context, &makeAccount(*context, "a@varek.test"), "INBOX");
    for (int i = 0; i < 60; ++i) {
        makeMessage(*context, &mailbox, i + 1, "common", i).set("fromAddress",
                                                                "user" + std::to_string(i) + "@common-domain.example");
    }
    makeMessage(*context, &mailbox, 100, "match", 100).set("fromAddress", std::string("ZQX@Common-Domain.example"));
    makeMessage(*context, &mailbox, 101, "apart", 101).set("fromAddress", std::string("zqx-qx@common-domain.example"));
    context->save();
    const auto senders = [&](const std::string& text) {
        FetchRequest request("Message", Predicate::compare("fromAddress", Predicate::Op::contains, text, folded),
                             {{"subject"}});
        std::vector<std::string> subjects;
        for (const auto& row : context->fetchValues(request, {"subject"})) {
            subjects.push_back(std::get<std::string>(row[0]));
        }
        return subjects;
    };
    EXPECT_EQ(senders("zqx@common-domain.example"), (Subjects{"match"}));
    EXPECT_EQ(senders("qx@common-domain"), (Subjects{"apart", "match"}));
    EXPECT_EQ(senders("user7@common-domain.example").size(), 1u);
    EXPECT_EQ(senders("@common-domain.example").size(), 62u);
}

// Past the sampling bound every trigram looks alike by its first rows;
// how far into the table those rows reach still tells the rare ones apart.
TEST_F(TextIndexTests, RareTrigramsAreFoundPastTheSamplingBound) {
    auto store = openDiskStore(storePath);
    auto context = store->newContext({"test"});
    BatchInsertRequest rows{"Message", {"id", "uid", "subject", "fromAddress", "date", "receivedDate", "snippet"}, {}};
    constexpr std::int64_t count = 4200; // each half well over the bound
    for (std::int64_t i = 0; i < count; ++i) {
        const std::string sender = i % 2 ? "zqxw@common-domain.example" : "userw@common-domain.example";
        rows.rows.push_back(
            {Uuid::random(), i + 1, std::string("s"), sender, at(i), at(i), std::string()});
    }
    context->batchInsert(rows);
    const FetchRequest request(
        "Message", Predicate::compare("fromAddress", Predicate::Op::contains, std::string("ZQXW@common-domain.example"),
                                      folded));
    const auto sql = QueryRunner(*context, request).select(true, false);
    const auto phrase = textIndexMatchExpression("zqxw@common-domain.example", {"fromAddress"});
    bool narrowed = false;
    for (const auto& parameter : sql.parameters) {
        const auto* text = std::get_if<std::string>(&parameter);
        ASSERT_FALSE(text && *text == phrase) << sql.text;
        narrowed = narrowed || (text && *text == textIndexAllOfExpression({"qxw", "xw@", "zqx"}, {"fromAddress"}));
    }
    EXPECT_TRUE(narrowed) << sql.text;
    EXPECT_EQ(context->count(request), count / 2);
}

// A newsletter whose text is all in HTML: its words are found, written
// with character references, across inline tags and wrapped lines; its
// markup, styles, scripts and title are not.
constexpr const char* newsletter =
    "<!DOCTYPE html><html><head><title>Weekly digest</title><style>p { font-family: Arial }</style></head>"
    "<body><p>Gr&uuml;&szlig;e von\n   <b>M&uuml;l</b>ler</p><script>var tracking = 1;</script>"
    "<!-- campaign --><table><tr><td>left</td><td>right</td></tr></table></body></html>";

TEST_F(TextIndexTests, HTMLBodiesAreSearchedByTheTextTheReaderShows) {
    auto store = openDiskStore(storePath);
    auto context = store->newContext({"test"});
    auto& mailbox = makeMailbox(*context, &makeAccount(*context, "a@varek.test"), "INBOX");
    makeMessage(*context, &mailbox, 1, "saved", 10).set("htmlBody", std::string(newsletter));
    makeMessage(*context, &mailbox, 2, "plain", 20).set("textBody", std::string("a font of wisdom, from the left"));
    context->save();
    // Unsaved, so the context tests it in memory: the same answers.
    makeMessage(*context, &mailbox, 3, "unsaved", 30).set("htmlBody", std::string(newsletter));
    const auto containing = [&](const std::string& text) {
        FetchRequest request("Message",
                             Predicate::compare("htmlBody", Predicate::Op::contains, text, folded) ||
                                 Predicate::compare("textBody", Predicate::Op::contains, text, folded),
                             {{"subject"}});
        std::vector<std::string> subjects;
        for (auto* row : context->fetch(request)) {
            subjects.push_back(row->string("subject"));
        }
        std::sort(subjects.begin(), subjects.end());
        return subjects;
    };
    const Subjects both{"saved", "unsaved"};
    const struct {
        std::string query;
        Subjects found;
    } cases[] = {
        {"Müller", both},     {"MULLER", both},  {"grüße von müller", both},
        {"left right", both}, {"leftright", {}}, {"font", {"plain"}},
        {"html", {}},         {"arial", {}},     {"weekly", {}},
        {"tracking", {}},     {"campaign", {}},  {"&uuml;", {}},
        {"ri", both},         {"ty", {}}, // shorter than a trigram: scanned, with the same text
    };
    for (const auto& c : cases) {
        EXPECT_EQ(containing(c.query), c.found) << c.query;
    }
}

// A store whose index holds the markup of HTML bodies, as built before they
// were read as text, gets it rebuilt when it opens.
TEST_F(TextIndexTests, AnIndexOfHTMLMarkupIsRebuiltAsText) {
    {
        auto store = openDiskStore(storePath);
        auto context = store->newContext({"seed"});
        auto& mailbox = makeMailbox(*context, &makeAccount(*context, "a@varek.test"), "INBOX");
        makeMessage(*context, &mailbox, 1, "news", 10).set("htmlBody", std::string(newsletter));
        context->save();
        auto connection = store->openConnection();
        connection->execute("INSERT INTO \"MessageSearchText\" (\"MessageSearchText\") VALUES ('delete-all')");
        connection->execute("INSERT INTO \"MessageSearchText\" (rowid, subject, fromAddress, fromName, snippet, "
                            "textBody, htmlBody) SELECT \"_pk\", varek_fold(subject, 3), varek_fold(fromAddress, 3), "
                            "varek_fold(fromName, 3), varek_fold(snippet, 3), varek_fold(textBody, 3), "
                            "varek_fold(htmlBody, 3) FROM \"Message\"");
        connection->execute(
            "UPDATE \"_varek_metadata\" SET value = '{\"MessageSearchText\":\"trigram-phrase-3|fold-3|"
            "subject,fromAddress,fromName,snippet,textBody,htmlBody,\"}' WHERE key = 'varek.textIndexes'");
        // That index answers a phrase alone, markup and all.
        EXPECT_EQ(context->count(FetchRequest("Message", Predicate::compare("htmlBody", Predicate::Op::contains,
                                                                            std::string("style"), folded))),
                  1);
    }
    auto store = openDiskStore(storePath);
    auto context = store->newContext({"check"});
    const auto count = [&](const std::string& text) {
        return context->count(
            FetchRequest("Message", Predicate::compare("htmlBody", Predicate::Op::contains, text, folded)));
    };
    EXPECT_EQ(count("style"), 0);
    EXPECT_EQ(count("müller"), 1);
    EXPECT_EQ(indexedRows(*store, "sty"), 0);
}

TEST(TextIndexMatchExpression, OnePhraseQuotedWholeAndNoneUnderThreeCharacters) {
    EXPECT_FALSE(textIndexMatchExpression("ab", {"subject"}));
    EXPECT_FALSE(textIndexMatchExpression("日本", {"subject"}));
    EXPECT_FALSE(textIndexMatchExpression("abc", {}));
    EXPECT_FALSE(textIndexMatchExpression(std::string_view("ab\0c", 4), {"subject"}));
    EXPECT_EQ(textIndexMatchExpression("日本語", {"subject"}), "{\"subject\"} : \"日本語\"");
    EXPECT_EQ(textIndexMatchExpression("a \"AND\" b*", {"subject", "textBody"}),
              "{\"subject\" \"textBody\"} : \"a \"\"AND\"\" b*\"");
    EXPECT_EQ(textIndexTrigrams("aaaa\"*"), (std::vector<std::string>{"aaa", "aa\"", "a\"*"}));
    EXPECT_EQ(textIndexAllOfExpression({"a\"b", "NEAR"}, {"s"}), "{\"s\"} : (\"a\"\"b\" AND \"NEAR\")");
}

} // namespace
