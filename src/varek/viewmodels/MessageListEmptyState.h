#pragma once
// What a message list shows in place of rows when it has none: why it is
// empty (a failed load, a search without results, a quick filter that
// hides everything, an empty mailbox) and the ways out (retry, show all,
// clear the search, take the search to the server). A value rebuilt from
// the list's state whenever that changes; it keeps no state of its own.

#include "varek/viewmodels/MailSearchPresentationSession.h"
#include "varek/viewmodels/MessageFilter.h"

#include <optional>
#include <string>
#include <vector>

namespace varek::viewmodels {

struct MessageListEmptyState {
    // What the list knows when it has no row.
    struct Inputs {
        std::optional<std::string> loadError; // the data source's last fetch failure
        std::string searchText;               // as typed, not trimmed
        MessageFilter filter = MessageFilter::all;
        MailSearchPresentationActivity serverSearch = MailSearchPresentationActivity::idle();
        // The server paging of the current request has a further page.
        bool canLoadNextPage = false;
        // A server-backed target exists for the scope and mailbox, and the
        // current request has not been searched yet.
        bool serverSearchAvailable = false;
    };

    enum class Action { retry, showAllMessages, clearSearch, loadMoreResults, searchOnServer };

    struct Button {
        Action action;
        std::string title;
        bool operator==(const Button&) const = default;
    };

    std::string title;
    std::string symbol;
    std::string description; // plain text
    std::vector<Button> buttons;
    // While the server search runs: its progress label; empty otherwise.
    std::string progressLabel;
    // A failed server search's message, shown in red; empty otherwise.
    std::string failureMessage;

    bool operator==(const MessageListEmptyState&) const = default;

    static MessageListEmptyState make(const Inputs& inputs);

    // Whether the search can go to the server now: available, a search
    // text that is not blank, and no server search running.
    static bool canOfferServerSearch(const Inputs& inputs);
};

} // namespace varek::viewmodels
