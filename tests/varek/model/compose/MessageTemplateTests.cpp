#include "varek/model/compose/MessageTemplate.h"

#include "../ModelStoreFixture.h"

using namespace varek;
using namespace varek::model;

namespace {

class MessageTemplateTest : public model::testing::ModelStoreFixture {
protected:
    MessageTemplate makeTemplate(std::string name, std::optional<store::Uuid> account, int hoursAgo = 0) {
        auto messageTemplate = MessageTemplate::insert(context());
        messageTemplate.setName(std::move(name));
        messageTemplate.setAccountId(account);
        messageTemplate.setCreatedAt(store::now());
        messageTemplate.setUpdatedAt(store::now() - std::chrono::hours(hoursAgo));
        return messageTemplate;
    }

    std::vector<std::string> menu(const std::optional<store::Uuid>& account) {
        std::vector<std::string> subjects;
        for (auto* row : context().fetch(MessageTemplate::menuFetchRequest(account)))
            subjects.push_back(MessageTemplate(*row).subject().value_or(""));
        return subjects;
    }
};

TEST_F(MessageTemplateTest, AnIdSetBeforeTheFirstSaveStays) {
    auto fresh = makeTemplate("Fresh", std::nullopt);
    auto chosen = makeTemplate("Chosen", std::nullopt);
    const store::Uuid id = store::Uuid::random();
    chosen.setId(id);
    EXPECT_NE(fresh.id(), id);
    context().save();

    auto reader = store_->newContext({});
    auto rows = reader->fetch(store::FetchRequest("MessageTemplate", store::Predicate::equal("id", id)));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(MessageTemplate(*rows.front()).name(), "Chosen");
    EXPECT_EQ(MessageTemplate(*rows.front()).body(), "");
    EXPECT_FALSE(MessageTemplate(*rows.front()).isHTML());
}

TEST_F(MessageTemplateTest, MenuOffersSharedAndOwnTemplatesByNameThenLatestUpdate) {
    const store::Uuid mine = store::Uuid::random();
    const store::Uuid theirs = store::Uuid::random();
    makeTemplate("Beta", std::nullopt).setSubject("shared beta");
    makeTemplate("Alpha", mine, 5).setSubject("mine, older");
    makeTemplate("Alpha", theirs).setSubject("theirs");
    makeTemplate("Alpha", mine, 1).setSubject("mine, newer");
    context().save();
    makeTemplate("Alpha", std::nullopt, 3).setSubject("shared alpha, unsaved");

    EXPECT_EQ(menu(mine),
              (std::vector<std::string>{"mine, newer", "shared alpha, unsaved", "mine, older", "shared beta"}));
    EXPECT_EQ(menu(theirs), (std::vector<std::string>{"theirs", "shared alpha, unsaved", "shared beta"}));
    EXPECT_EQ(menu(std::nullopt), (std::vector<std::string>{"shared alpha, unsaved", "shared beta"}));
}

TEST_F(MessageTemplateTest, ComposeFormatReadsTheExactRawValue) {
    auto messageTemplate = makeTemplate("T", std::nullopt);
    EXPECT_FALSE(messageTemplate.composeFormat());
    struct Case {
        const char* raw;
        std::optional<ComposeFormat> format;
    };
    for (const Case& c : {Case{"Markdown", ComposeFormat::markdown}, Case{"Rich Text", ComposeFormat::richText},
                          Case{"Plain Text", ComposeFormat::plainText}, Case{"markdown", std::nullopt},
                          Case{"plainText", std::nullopt}}) {
        messageTemplate.setComposeFormatRaw(std::string(c.raw));
        EXPECT_EQ(messageTemplate.composeFormat(), c.format) << c.raw;
    }
}

} // namespace
