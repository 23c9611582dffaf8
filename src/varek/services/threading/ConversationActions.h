#pragma once
// Before a conversation-wide action (read, flag, move, archive, junk,
// delete) runs on a list selection, the whole conversation is resolved: the
// seed is the newest selected row, the scope the list's mailboxes (or the
// selection's), and the snapshot holds every stored copy to act on and the
// mailboxes that could not be verified. State changes go ahead on what was
// found and then show the partial alert; relocations and deletions go ahead
// only without failures, else show the incomplete alert. Main thread.

#include "varek/foundation/Async.h"
#include "varek/services/threading/ConversationRepository.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace varek::services {

// An alert for the main window: title, message and an optional action with
// its button title.
struct PresentedAppError {
    Uuid id;
    std::string title;
    std::string message;
    std::optional<std::string> actionTitle;
    std::function<void()> action;
};

// The main window's state, filled in by the window: assigning an error
// presents it.
class AppErrorPresenting {
public:
    virtual ~AppErrorPresenting() = default;
    virtual void setPresentedError(PresentedAppError error) = 0;
};

// Checks the selection, picks the seed and resolves it with a repository of
// its own. Throws ConversationRepositoryError (missingAccount,
// invalidActionScope) or what ConversationRepository::loadActionSnapshot
// throws.
asio::awaitable<ConversationActionSnapshot>
loadConversationActionSnapshot(std::vector<model::Message> messages, std::optional<ConversationScopeIDs> mailboxScope,
                               store::ObjectContext& modelContext,
                               std::shared_ptr<ConversationServerProviding> serverProvider);

struct ConversationActionFeedback {
    // "Conversation Action Incomplete": nothing was changed.
    static void incompleteAlert(AppErrorPresenting* appState, const std::vector<ConversationFailure>& failures,
                                std::function<void()> retry);
    // "Some Messages Were Not Updated": what was found was changed.
    static void partialFailureAlert(AppErrorPresenting* appState, const std::vector<ConversationFailure>& failures,
                                    std::function<void()> retry);
    // The distinct mailbox paths in file-listing order, three at most, then
    // how many more.
    static std::string unavailableMailboxSummary(const std::vector<ConversationFailure>& failures);
};

} // namespace varek::services
