#include "varek/viewmodels/MessageListEmptyState.h"

#include "varek/foundation/Localization.h"
#include "varek/foundation/UnicodeText.h"

namespace varek::viewmodels {

namespace {

using foundation::Localization;
using Activity = MailSearchPresentationActivity::Kind;

std::string emptyStateText(std::string_view english) { return Localization::text(english, english); }

} // namespace

bool MessageListEmptyState::canOfferServerSearch(const Inputs& inputs) {
    return inputs.serverSearchAvailable && !foundation::trimmingWhitespaceAndNewlines(inputs.searchText).empty() &&
           inputs.serverSearch.kind() != Activity::searching;
}

MessageListEmptyState MessageListEmptyState::make(const Inputs& inputs) {
    MessageListEmptyState state;
    const bool searching = !inputs.searchText.empty();
    if (inputs.loadError) {
        state.title = Localization::text("message_list.empty.load_failed.title", "Unable to Load");
        state.symbol = "exclamationmark.triangle";
        state.description = *inputs.loadError;
    } else if (searching) {
        state.title = Localization::text("message_list.empty.search.title", "No Results");
        state.symbol = "magnifyingglass";
        state.description = Localization::format("message_list.empty.search.description",
                                                 "No messages match \u201C%@\u201D.", {inputs.searchText});
    } else {
        switch (inputs.filter) {
        case MessageFilter::unread:
            state.title = Localization::text("message_list.empty.unread.title", "All Caught Up");
            state.symbol = "checkmark.circle";
            state.description =
                Localization::text("message_list.empty.unread.description", "You've read all your messages!");
            break;
        case MessageFilter::flagged:
            state.title = Localization::text("message_list.empty.flagged.title", "No Flagged Messages");
            state.symbol = "flag";
            state.description =
                Localization::text("message_list.empty.flagged.description", "Flag messages to find them here.");
            break;
        case MessageFilter::attachments:
            state.title = Localization::text("message_list.empty.attachments.title", "No Attachments");
            state.symbol = "paperclip";
            state.description =
                Localization::text("message_list.empty.attachments.description", "No messages with attachments.");
            break;
        case MessageFilter::all:
            state.title = Localization::text("message_list.empty.all.title", "No Messages");
            state.symbol = "tray";
            state.description = Localization::text("message_list.empty.all.description", "This mailbox is empty.");
            break;
        }
    }

    if (inputs.loadError) state.buttons.push_back({Action::retry, emptyStateText("Retry")});
    if (inputs.filter != MessageFilter::all)
        state.buttons.push_back({Action::showAllMessages, emptyStateText("Show All Messages")});
    if (searching) {
        state.buttons.push_back({Action::clearSearch, emptyStateText("Clear Search")});
        const auto activity = inputs.serverSearch.kind();
        if (activity == Activity::searching) {
            state.progressLabel = emptyStateText("Searching server\u2026");
        } else if (inputs.canLoadNextPage) {
            state.buttons.push_back(
                {Action::loadMoreResults, Localization::text("search.action.load_more", "Load More Results")});
        } else if (canOfferServerSearch(inputs)) {
            state.buttons.push_back({Action::searchOnServer, activity == Activity::failed
                                                                 ? emptyStateText("Retry Server Search")
                                                                 : emptyStateText("Search on Server")});
        }
        if (activity == Activity::failed) state.failureMessage = inputs.serverSearch.failureMessage();
    }
    return state;
}

} // namespace varek::viewmodels
