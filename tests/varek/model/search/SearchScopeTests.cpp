#include "varek/model/search/SearchScope.h"

#include "../ModelStoreFixture.h"

#include <algorithm>

using namespace varek::model;
using varek::model::testing::ModelStoreFixture;

namespace {

class SearchScopeTests : public ModelStoreFixture {
protected:
    void SetUp() override {
        ModelStoreFixture::SetUp();
        auto account = makeAccount();
        auto inbox = makeMailbox(account, "INBOX");
        auto add = [&](std::string subject, std::string from, std::optional<std::string> name, std::string snippet,
                       std::optional<std::string> html) {
            auto message = makeMessage(inbox, std::int64_t(messages.size() + 1));
            message.setSubject(std::move(subject));
            message.setFromAddress(std::move(from));
            message.setFromName(std::move(name));
            message.setSnippet(std::move(snippet));
            message.setHtmlBody(std::move(html));
            messages.push_back(message);
        };
        add("Ünïcode notes", "ann@varek.test", std::nullopt, "", std::nullopt);
        add("unicode NOTES", "bob@varek.test", std::string("Zoë Writer"), "see attached", std::nullopt);
        add("Report", "carol@varek.test", std::nullopt, "figures",
            std::string("<table><tr><td>Q1</td><td>Q&uuml;2</td></tr></table>"));
        context().save();
    }

    // Subjects the store selects, sorted.
    std::vector<std::string> fetched(const std::optional<varek::store::Predicate>& predicate) {
        std::vector<std::string> subjects;
        for (auto* object : context().fetch(varek::store::FetchRequest("Message", predicate))) {
            subjects.push_back(Message(*object).subject());
        }
        std::sort(subjects.begin(), subjects.end());
        return subjects;
    }

    std::vector<std::string> inMemory(std::string_view query, SearchScope scope) {
        std::vector<std::string> subjects;
        for (const auto& message : messages) {
            if (matches(message, query, scope)) {
                subjects.push_back(message.subject());
            }
        }
        std::sort(subjects.begin(), subjects.end());
        return subjects;
    }

    std::vector<Message> messages;
};

using Subjects = std::vector<std::string>;

} // namespace

TEST(SearchScopeValues, RawValuesAreTheStoredWords) {
    EXPECT_EQ(searchScopeFromRawValue("Content"), SearchScope::content);
    EXPECT_EQ(searchScopeFromRawValue("From"), SearchScope::sender);
    EXPECT_EQ(searchScopeFromRawValue("content"), std::nullopt);
    EXPECT_EQ(displayName(SearchScope::sender), "From");
    EXPECT_EQ(mailSearchLocationScopeFromRawValue("allAccounts"), MailSearchLocationScope::allAccounts);
    EXPECT_EQ(mailSearchLocationScopeFromRawValue("All Accounts"), std::nullopt);
    EXPECT_EQ(displayName(MailSearchLocationScope::currentMailbox), "Current Mailbox");
}

TEST_F(SearchScopeTests, TheStoreIgnoresCaseAndDiacriticsMemoryOnlyCase) {
    struct Case {
        std::string query;
        SearchScope scope;
        Subjects store;
        Subjects memory;
    };
    const Case cases[] = {
        {"  Ünïcode ", SearchScope::subject, {"unicode NOTES", "Ünïcode notes"}, {"Ünïcode notes"}},
        {"ÜNÏCODE", SearchScope::all, {"unicode NOTES", "Ünïcode notes"}, {"Ünïcode notes"}},
        // The name decides where the address does not.
        {"zoë", SearchScope::sender, {"unicode NOTES"}, {"unicode NOTES"}},
        {"zoe", SearchScope::sender, {"unicode NOTES"}, {}},
        // HTML is searched by its text, never by its markup.
        {"q1 qü2", SearchScope::content, {"Report"}, {"Report"}},
        {"table", SearchScope::content, {}, {}},
        {"q1q", SearchScope::all, {}, {}},
        {"attached", SearchScope::all, {"unicode NOTES"}, {"unicode NOTES"}},
    };
    for (const auto& c : cases) {
        const auto predicate = fieldPredicate(c.query, c.scope);
        ASSERT_TRUE(predicate) << c.query;
        EXPECT_EQ(fetched(predicate), c.store) << c.query << " / " << rawValue(c.scope);
        EXPECT_EQ(inMemory(c.query, c.scope), c.memory) << c.query << " / " << rawValue(c.scope);
    }
}

TEST_F(SearchScopeTests, ABlankQueryNarrowsNothing) {
    EXPECT_FALSE(fieldPredicate(" \n\t", SearchScope::all));
    EXPECT_FALSE(matchPredicate("  ", SearchScope::all, std::nullopt, std::nullopt));
    EXPECT_EQ(inMemory("  \n", SearchScope::subject).size(), messages.size());
}

TEST_F(SearchScopeTests, HitsOfAFinishedSearchAreSelectedByIdOrUID) {
    const std::vector<Uuid> firstID{messages[0].id()};
    const std::vector<std::int64_t> thirdUID{messages[2].uid()};
    // The lists replace the query.
    EXPECT_EQ(fetched(matchPredicate("nothing like it", SearchScope::all, firstID, thirdUID)),
              (Subjects{"Report", "Ünïcode notes"}));
    EXPECT_EQ(fetched(matchPredicate("Report", SearchScope::all, std::vector<Uuid>{}, std::nullopt)), Subjects{});
    EXPECT_EQ(fetched(matchPredicate("x", SearchScope::all, std::vector<Uuid>{}, std::vector<std::int64_t>{})),
              Subjects{});
    EXPECT_EQ(fetched(matchPredicate("x", SearchScope::all, std::nullopt, thirdUID)), Subjects{"Report"});
    EXPECT_EQ(fetched(matchPredicate("report", SearchScope::subject, std::nullopt, std::nullopt)), Subjects{"Report"});
}
