// The empty message list: which state wins, and which ways out it offers.
#include "varek/viewmodels/MessageListEmptyState.h"

#include <gtest/gtest.h>

namespace {

using varek::viewmodels::MailSearchPresentationActivity;
using State = varek::viewmodels::MessageListEmptyState;
using Action = State::Action;
using Filter = varek::viewmodels::MessageFilter;

std::vector<Action> actions(const State& state) {
    std::vector<Action> out;
    for (const auto& button : state.buttons)
        out.push_back(button.action);
    return out;
}

TEST(MessageListEmptyStateTest, FirstMatchingConditionChoosesTitleSymbolAndDescription) {
    struct Case {
        State::Inputs inputs;
        const char* title;
        const char* symbol;
        const char* description;
        std::vector<Action> actions;
    };
    const Case cases[]{
        {{"Database is locked", "a", Filter::unread},
         "Unable to Load",
         "exclamationmark.triangle",
         "Database is locked",
         {Action::retry, Action::showAllMessages, Action::clearSearch}},
        {{std::nullopt, "<b>x</b>", Filter::flagged},
         "No Results",
         "magnifyingglass",
         "No messages match \u201C<b>x</b>\u201D.",
         {Action::showAllMessages, Action::clearSearch}},
        {{std::nullopt, "", Filter::unread},
         "All Caught Up",
         "checkmark.circle",
         "You've read all your messages!",
         {Action::showAllMessages}},
        {{std::nullopt, "", Filter::flagged},
         "No Flagged Messages",
         "flag",
         "Flag messages to find them here.",
         {Action::showAllMessages}},
        {{std::nullopt, "", Filter::attachments},
         "No Attachments",
         "paperclip",
         "No messages with attachments.",
         {Action::showAllMessages}},
        {{std::nullopt, "", Filter::all}, "No Messages", "tray", "This mailbox is empty.", {}},
    };
    for (const auto& c : cases) {
        const auto state = State::make(c.inputs);
        EXPECT_EQ(state.title, c.title);
        EXPECT_EQ(state.symbol, c.symbol) << c.title;
        EXPECT_EQ(state.description, c.description) << c.title;
        EXPECT_EQ(actions(state), c.actions) << c.title;
        EXPECT_TRUE(state.progressLabel.empty());
        EXPECT_TRUE(state.failureMessage.empty());
    }
}

TEST(MessageListEmptyStateTest, SearchPromptOffersAtMostOneServerStep) {
    struct Case {
        const char* name;
        std::string searchText;
        MailSearchPresentationActivity activity;
        bool canLoadNextPage;
        bool available;
        std::vector<Action> actions;
        const char* serverTitle; // of the last button, when it is a server step
        const char* progress;
        const char* failure;
    };
    const auto idle = MailSearchPresentationActivity::idle();
    const auto searching = MailSearchPresentationActivity::searching();
    const auto failed = MailSearchPresentationActivity::failed("Server unreachable");
    const Case cases[]{
        {"offered",
         "invoice",
         idle,
         false,
         true,
         {Action::clearSearch, Action::searchOnServer},
         "Search on Server",
         "",
         ""},
        {"running", "invoice", searching, true, true, {Action::clearSearch}, nullptr, "Searching server\u2026", ""},
        {"more pages",
         "invoice",
         idle,
         true,
         true,
         {Action::clearSearch, Action::loadMoreResults},
         "Load More Results",
         "",
         ""},
        {"failed",
         "invoice",
         failed,
         false,
         true,
         {Action::clearSearch, Action::searchOnServer},
         "Retry Server Search",
         "",
         "Server unreachable"},
        {"no server target or searched", "invoice", idle, false, false, {Action::clearSearch}, nullptr, "", ""},
        {"blanks", "   ", idle, false, true, {Action::clearSearch}, nullptr, "", ""},
    };
    for (const auto& c : cases) {
        State::Inputs inputs;
        inputs.searchText = c.searchText;
        inputs.serverSearch = c.activity;
        inputs.canLoadNextPage = c.canLoadNextPage;
        inputs.serverSearchAvailable = c.available;
        const auto state = State::make(inputs);
        EXPECT_EQ(state.title, "No Results") << c.name;
        EXPECT_EQ(actions(state), c.actions) << c.name;
        if (c.serverTitle) {
            EXPECT_EQ(state.buttons.back().title, c.serverTitle) << c.name;
        }
        EXPECT_EQ(state.progressLabel, c.progress) << c.name;
        EXPECT_EQ(state.failureMessage, c.failure) << c.name;
    }
    State::Inputs blanks;
    blanks.searchText = "  ";
    EXPECT_EQ(State::make(blanks).description, "No messages match \u201C  \u201D.") << "quoted as typed";
}

} // namespace
