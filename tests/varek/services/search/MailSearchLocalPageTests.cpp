// Local search pages over a seeded store: folding, the eligibility rules,
// the identities of hits and keyset paging across rows of equal date.

#include "varek/services/search/MailSearchLocalPage.h"

#include "varek/foundation/UnicodeText.h"
#include "varek/store/TextFolding.h"

#include "../../model/ModelStoreFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>

using namespace varek;
using namespace varek::services;

namespace {

constexpr std::int64_t seededRows = 10000;

const char* const bodies[] = {"Café au lait",          "CAFE NOIR",       "cafe",
                              "naïve Résumé",          "Straße gesperrt", "plain text",
                              "Ordinary 50% off_sale", "nothing here"};

// Texts for the other searched fields, where index syntax, wildcards of LIKE
// and scripts other than Latin turn up.
const char* const subjects[] = {"Re: \"AND\" NEAR(plans) OR notes*", "Ελληνικά ΝΈΑ", "日本語のテキスト",
                                "100% _done_", "Quarterly report", "O'Brien's \"quote\""};
const char* const names[] = {"Zoë Ångström", "ИВАН ПЕТРОВ", "", "Mary-Jane", "株式会社"};
const char* const htmlBodies[] = {"<p>Caf&eacute; <b>NEAR</b></p>", "<div>Δελτίο τύπου</div>", ""};

class MailSearchLocalPageTest : public model::testing::ModelStoreFixture {
protected:
    void SetUp() override {
        ModelStoreFixture::SetUp();
        account = makeAccount();
        auto inbox = makeMailbox(*account, "INBOX");
        inbox.setUidValidity(7);
        auto archive = makeMailbox(*account, "Archive");
        context().save();
        inboxTarget = {account->id(), inbox.id(), "INBOX", 7, true};
        archiveTarget = {account->id(), archive.id(), "Archive", std::nullopt, false};
        seed(inbox.object().objectId().key, archive.object().objectId().key);
    }

    // Groups of 64 rows (eight of each body) share a date, so page
    // boundaries fall among equals.
    static store::Date dateOf(std::int64_t row) { return store::Date(std::chrono::minutes(1'000'000 + row / 64)); }

    void seed(std::int64_t inboxKey, std::int64_t archiveKey) {
        store::BatchInsertRequest request{
            "Message",
            {"id", "uid", "subject", "fromAddress", "fromName", "date", "receivedDate", "snippet", "textBody",
             "htmlBody", "mailbox"},
            {}};
        for (std::int64_t row = 0; row < seededRows; ++row) {
            const char* name = names[row % 5];
            const char* html = htmlBodies[row % 3];
            request.rows.push_back({store::Uuid::random(), row + 1,
                                    subjects[row % 6] + std::string(" ") + std::to_string(row),
                                    std::string("s") + std::to_string(row % 13) + "@example.com",
                                    *name ? store::Value(std::string(name)) : store::Value(),
                                    dateOf(row), dateOf(row), std::string(row % 7 ? "" : "Εν συντομία: Ελλάδα"),
                                    std::string(bodies[row % 8]),
                                    *html ? store::Value(std::string(html)) : store::Value(),
                                    row % 2 ? archiveKey : inboxKey});
        }
        context().batchInsert(request);
    }

    MailSearchRequest request(std::string query, model::SearchScope scope = model::SearchScope::content) {
        return {std::move(query), scope, {inboxTarget, archiveTarget}, 50};
    }

    // Every page of the search, concatenated.
    std::vector<MailSearchHit> allPages(const MailSearchRequest& r, std::size_t limit) {
        std::vector<MailSearchHit> hits;
        std::optional<LocalCursor> cursor;
        for (;;) {
            auto page = fetchLocalSearchPage(context(), r, cursor, limit);
            EXPECT_LE(page.hits.size(), limit);
            hits.insert(hits.end(), page.hits.begin(), page.hits.end());
            if (!page.hasMore) return hits;
            cursor = page.cursor;
        }
    }

    // The same search in every field of the scope, by reading every stored
    // row in memory.
    std::set<std::int64_t> bruteForce(const std::string& query, model::SearchScope scope) {
        const auto fields = [&]() -> std::vector<std::size_t> {
            switch (scope) {
            case model::SearchScope::all: return {0, 1, 2, 3, 4, 5};
            case model::SearchScope::subject: return {0};
            case model::SearchScope::sender: return {1, 2};
            case model::SearchScope::content: return {3, 4, 5};
            }
            return {};
        }();
        if (foldedRows.empty()) {
            // Read and folded once: uid, then the six searched fields.
            const std::vector<std::string> keyPaths = {"uid",     "subject",  "fromAddress", "fromName",
                                                       "snippet", "textBody", "htmlBody"};
            for (const auto& row : context().fetchValues(store::FetchRequest("Message"), keyPaths)) {
                std::vector<std::optional<std::string>> texts;
                for (std::size_t i = 1; i < row.size(); ++i) {
                    const auto* text = std::get_if<std::string>(&row[i]);
                    // An HTML body is searched by the text the reader shows.
                    const bool html = keyPaths[i] == "htmlBody";
                    texts.push_back(text ? std::optional(store::foldText(html ? store::htmlMatchText(*text) : *text,
                                                                         store::foldCase | store::foldDiacritics))
                                         : std::nullopt);
                }
                foldedRows.emplace_back(std::get<std::int64_t>(row[0]), std::move(texts));
            }
        }
        const auto folded = store::foldText(foundation::trimmingWhitespaceAndNewlines(query),
                                            store::foldCase | store::foldDiacritics);
        std::set<std::int64_t> uids;
        for (const auto& [uid, texts] : foldedRows) {
            for (auto field : fields) {
                if (texts[field] && texts[field]->find(folded) != std::string::npos) {
                    uids.insert(uid);
                    break;
                }
            }
        }
        return uids;
    }

    // Every row's uid is its own, so the hits' keys name the rows.
    std::set<std::int64_t> pagedUIDs(const std::string& query, model::SearchScope scope) {
        std::set<std::int64_t> uids;
        for (const auto& hit : allPages(request(query, scope), 499)) {
            uids.insert(std::get<RemoteMessageKey>(hit.identity).uid);
        }
        return uids;
    }

    // The rows whose text body holds the query, read in memory.
    std::vector<store::Uuid> bruteForce(const std::string& query) {
        const auto folded = store::foldText(query, store::foldCase | store::foldDiacritics);
        store::FetchRequest everything("Message", std::nullopt, {{"date", false}, {"id", true}});
        std::vector<store::Uuid> ids;
        for (const auto& row : context().fetchValues(everything, {"id", "textBody"})) {
            const auto& body = std::get<std::string>(row[1]);
            if (store::foldText(body, store::foldCase | store::foldDiacritics).find(folded) != std::string::npos)
                ids.push_back(std::get<store::Uuid>(row[0]));
        }
        return ids;
    }

    std::vector<std::pair<std::int64_t, std::vector<std::optional<std::string>>>> foldedRows;
    std::optional<model::EmailAccount> account;
    MailSearchTarget inboxTarget;
    MailSearchTarget archiveTarget;
};

std::size_t countOf(const std::vector<MailSearchHit>& hits) { return hits.size(); }

TEST_F(MailSearchLocalPageTest, PagesEqualABruteForceScanIgnoringCaseAndDiacritics) {
    for (const std::string query : {"cafe", "CAFÉ", "resume", "STRASSE", "50%", "off_", "no match at all"}) {
        const auto paged = allPages(request(query), 211);
        const auto expected = bruteForce(query, model::SearchScope::content);
        ASSERT_EQ(countOf(paged), expected.size()) << query;
        // Rows come newest first, equal dates by ascending id; ids are random, so
        // the order here is only the store's.
        std::set<std::string> seen;
        for (std::size_t i = 0; i < paged.size(); ++i) {
            EXPECT_TRUE(seen.insert(identityKey(paged[i].identity)).second) << query << " repeated at " << i;
            if (i > 0) {
                EXPECT_GE(paged[i - 1].date, paged[i].date) << query;
            }
        }
    }
    EXPECT_EQ(bruteForce("cafe").size(), 3 * seededRows / 8);
}

// Long queries go through the text index, short ones scan; both must find
// exactly what reading every row finds, in every scope.
TEST_F(MailSearchLocalPageTest, IndexedSearchFindsWhatAScanFindsInEveryScope) {
    const std::string queries[] = {
        "caf",     "CAFÉ",  "Résumé", "strasse", "Straße", "ångström", "zoe",   "иван",    "ΕΛΛΗΝΙΚΆ", "ελληνικα",
        "δελτίο",  "日本語", "株式会社", "日本",     "ж",       "ελλαδα",      "\"and\"",  "AND",   "NEAR(",   "near",     "notes*",
        "*",       "OR",    "\"",     "o'brien", "100%",   "%",        "_",     "_done_",  "e",        "é",
        "ca",      " rep ", "s7@",    "@example", "&eacute", "<b>",     "lait", "no match anywhere",
        "café near", "div"};
    for (const auto scope : {model::SearchScope::all, model::SearchScope::subject, model::SearchScope::sender,
                             model::SearchScope::content}) {
        for (const auto& query : queries) {
            EXPECT_EQ(pagedUIDs(query, scope), bruteForce(query, scope))
                << "query \"" << query << "\" in scope " << model::rawValue(scope);
        }
    }
    // The table reaches each field through the index at least once.
    EXPECT_EQ(bruteForce("ελληνικα", model::SearchScope::subject).size(), seededRows / 6 + 1);
    EXPECT_FALSE(bruteForce("иван", model::SearchScope::sender).empty());
    // HTML bodies by their text: across a tag and a character reference, never in the markup.
    EXPECT_EQ(bruteForce("café near", model::SearchScope::content).size(), (seededRows + 2) / 3);
    EXPECT_TRUE(bruteForce("&eacute", model::SearchScope::content).empty());
    EXPECT_TRUE(bruteForce("div", model::SearchScope::content).empty());
}

// One mailbox is read newest first through its date index when the text
// is common, and from the text index's matches when it is rare; either way
// the pages are exactly the scan's rows in (date, id) order, equal dates
// cut by the page size included.
TEST_F(MailSearchLocalPageTest, OneMailboxPagesEqualAnOrderedScan) {
    const std::string queries[] = {"cafe", "CAFÉ",   "e",        "ca",         "ж",       "s7@",
                                   "zoe",  "résumé", "ελληνικα", "report 123", "no match"};
    store::FetchRequest ordered("Message", std::nullopt, {{"date", false}, {"id", true}});
    std::vector<std::int64_t> newestFirst;
    for (const auto& row : context().fetchValues(ordered, {"uid"})) {
        const auto uid = std::get<std::int64_t>(row[0]);
        if (uid % 2 == 1) newestFirst.push_back(uid); // the INBOX rows
    }
    for (const auto scope : {model::SearchScope::all, model::SearchScope::subject, model::SearchScope::sender,
                             model::SearchScope::content}) {
        for (const auto& query : queries) {
            const auto matching = bruteForce(query, scope);
            std::vector<std::int64_t> expected;
            for (const auto uid : newestFirst) {
                if (matching.count(uid) != 0) expected.push_back(uid);
            }
            std::vector<std::int64_t> paged;
            for (const auto& hit : allPages({query, scope, {inboxTarget}, 50}, 97)) {
                paged.push_back(std::get<RemoteMessageKey>(hit.identity).uid);
            }
            EXPECT_EQ(paged, expected) << "query \"" << query << "\" in scope " << model::rawValue(scope);
        }
    }
}

TEST_F(MailSearchLocalPageTest, EqualDatesAreOrderedByIdAndNeverLostAtABoundary) {
    struct Case {
        const char* query;
        std::size_t limit;
        std::optional<store::Predicate> stored;
    };
    const Case cases[] = {
        // Blank: no text condition, every eligible row.
        {" ", 97, std::nullopt},
        // Seven per page cuts each group of eight equal-dated matches.
        {"plain", 7, store::Predicate::equal("textBody", std::string("plain text"))},
    };
    for (const auto& c : cases) {
        const auto paged = allPages(request(c.query), c.limit);
        store::FetchRequest ordered("Message", c.stored, {{"date", false}, {"id", true}});
        const auto uids = context().fetchValues(ordered, {"uid"});
        ASSERT_EQ(paged.size(), uids.size()) << c.query;
        for (std::size_t i = 0; i < paged.size(); ++i) {
            const auto& key = std::get<RemoteMessageKey>(paged[i].identity);
            ASSERT_EQ(static_cast<std::int64_t>(key.uid), std::get<std::int64_t>(uids[i][0])) << c.query << " " << i;
        }
    }
}

TEST_F(MailSearchLocalPageTest, PageBoundsAndCursor) {
    EXPECT_TRUE(fetchLocalSearchPage(context(), request(""), std::nullopt, 10).hits.empty());
    auto none = request("cafe");
    none.targets.clear();
    const auto empty = fetchLocalSearchPage(context(), none, std::nullopt, 10);
    EXPECT_TRUE(empty.hits.empty());
    EXPECT_FALSE(empty.cursor);
    EXPECT_FALSE(empty.hasMore);

    const auto total = bruteForce("résumé").size();
    const auto exact = fetchLocalSearchPage(context(), request("résumé"), std::nullopt, total);
    EXPECT_EQ(exact.hits.size(), total);
    EXPECT_FALSE(exact.hasMore);
    ASSERT_TRUE(exact.cursor);
    EXPECT_EQ(exact.cursor->date, exact.hits.back().date);

    const auto first = fetchLocalSearchPage(context(), request("résumé"), std::nullopt, total - 5);
    EXPECT_TRUE(first.hasMore);
    const auto rest = fetchLocalSearchPage(context(), request("résumé"), first.cursor, total);
    ASSERT_EQ(rest.hits.size(), 5u);
    EXPECT_EQ(rest.hits.front(), exact.hits[total - 5]);
}

TEST_F(MailSearchLocalPageTest, HitIdentitiesAndEligibility) {
    auto& inbox =
        *context().fetch(store::FetchRequest("Mailbox", store::Predicate::equal("path", std::string("INBOX")))).front();
    auto fresh = makeMessage(model::Mailbox(inbox), 0);
    fresh.setTextBody(std::string("zebra unique"));
    fresh.setDate(dateOf(seededRows * 2));
    auto pending = makeMessage(model::Mailbox(inbox), 4242);
    pending.setTextBody(std::string("zebra unique"));
    pending.setDate(dateOf(seededRows * 2 - 64));
    pending.setPendingActionRaw(std::string("delete"));
    auto moved = makeMessage(model::Mailbox(inbox), 4343);
    moved.setTextBody(std::string("zebra unique"));
    moved.setDate(dateOf(seededRows * 2 - 128));
    moved.setPendingActionRaw(std::string("move"));
    moved.setPendingDestinationMailboxPath(std::string("INBOX"));
    context().save();

    auto page = fetchLocalSearchPage(context(), request("ZEBRA"), std::nullopt, 10);
    ASSERT_EQ(page.hits.size(), 2u);
    EXPECT_EQ(page.hits[0].identity, MailSearchHit::Identity(MailSearchHit::Local{fresh.id()}));
    EXPECT_EQ(page.hits[1].identity, MailSearchHit::Identity(MailSearchHit::Local{moved.id()}));

    pending.setPendingActionStatusRaw(std::string("failed"));
    page = fetchLocalSearchPage(context(), request("zebra"), std::nullopt, 10);
    ASSERT_EQ(page.hits.size(), 3u);
    EXPECT_EQ(page.hits[1].identity,
              MailSearchHit::Identity(RemoteMessageKey{account->id(), inboxTarget.mailboxID, 7, 4242}));

    // A target without stored UIDVALIDITY gives keys without one.
    const auto archived =
        fetchLocalSearchPage(context(), request("plain", model::SearchScope::content), std::nullopt, 1);
    ASSERT_EQ(archived.hits.size(), 1u);
    const auto& key = std::get<RemoteMessageKey>(archived.hits.front().identity);
    EXPECT_EQ(key.mailboxID, key.uid % 2 == 0 ? archiveTarget.mailboxID : inboxTarget.mailboxID);
    EXPECT_EQ(key.uidValidity.has_value(), key.mailboxID == inboxTarget.mailboxID);
    fresh.setIsDeletedFlag(true);
    EXPECT_EQ(fetchLocalSearchPage(context(), request("zebra"), std::nullopt, 10).hits.size(), 2u);
}

TEST(MailSearchValues, IdentityKeysAndResultOrder) {
    const auto account = *store::Uuid::parse("0e1f2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b");
    const auto mailbox = *store::Uuid::parse("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
    EXPECT_EQ(identityKey(RemoteMessageKey{account, mailbox, std::nullopt, 42}),
              "remote|0E1F2A3B-4C5D-4E6F-8A9B-0C1D2E3F4A5B|AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE|unknown|42");
    EXPECT_TRUE(identityKey(RemoteMessageKey{account, mailbox, 7, 42}).ends_with("EEEE|7|42"));
    EXPECT_EQ(identityKey(MailSearchHit::Local{account}), "local|0E1F2A3B-4C5D-4E6F-8A9B-0C1D2E3F4A5B");
    EXPECT_NE(RemoteMessageKey(account, mailbox, std::nullopt, 1), RemoteMessageKey(account, mailbox, 0, 1));
    EXPECT_NE(std::hash<MailSearchHit::Identity>()(MailSearchHit::Local{account}),
              std::hash<MailSearchHit::Identity>()(MailSearchHit::Local{mailbox}));

    const MailSearchHit local{MailSearchHit::Local{mailbox}, store::Date{}};
    const MailSearchHit remote{RemoteMessageKey{account, mailbox, 1, 1}, store::Date{}};
    const MailSearchHit newer{RemoteMessageKey{account, mailbox, 1, 2}, store::Date(std::chrono::seconds(1))};
    EXPECT_TRUE(precedesInResultOrder(local, remote));
    EXPECT_TRUE(precedesInResultOrder(newer, local));
    EXPECT_FALSE(precedesInResultOrder(local, local));

    const MailSearchProviderError error(MailSearchProviderError::Case::targetUnavailable);
    const auto failure = MailSearchFailure::make(std::nullopt, error);
    EXPECT_FALSE(failure.accountID || failure.mailboxID || failure.mailboxPath);
    EXPECT_EQ(failure.message, "This mailbox is no longer available.");
}

} // namespace
