#include "varek/services/threading/ConversationRepositoryError.h"

#include "varek/foundation/Localization.h"

namespace varek::services {

ConversationRepositoryError::ConversationRepositoryError(Case kind) : case_(kind), what_(description(kind)) {}

std::string ConversationRepositoryError::description(Case kind) {
    using foundation::Localization;
    switch (kind) {
    case Case::missingAccount:
        return Localization::text("conversation.error.missing_account",
                                  "This message is not attached to a mail account.");
    case Case::serverUnavailable:
        return Localization::text("conversation.error.server_unavailable",
                                  "Server conversation lookup is not available.");
    case Case::invalidRemoteIdentity:
        return Localization::text("conversation.error.invalid_remote_identity",
                                  "The server returned a message from another mailbox.");
    case Case::incompleteServerResponse:
        return Localization::text("conversation.error.incomplete_server_response",
                                  "The mail server did not return every requested message. Synchronize the mailbox "
                                  "and try again.");
    case Case::mailboxEpochChanged:
        return Localization::text("conversation.error.mailbox_epoch_changed",
                                  "The mailbox changed on the server. Synchronize it and try again.");
    case Case::invalidActionScope:
        return Localization::text("conversation.error.invalid_action_scope",
                                  "The selected conversation no longer belongs to these mailboxes.");
    case Case::unverifiableConversation:
        return Localization::text("conversation.error.unverifiable",
                                  "This conversation has no reliable message identifiers, so Varek cannot verify that "
                                  "every server copy was found.");
    case Case::conversationTooLarge:
        return Localization::text("conversation.error.too_large",
                                  "This conversation is unusually large. Synchronize the mailbox, then review and act "
                                  "on smaller selections.");
    case Case::conversationIndexingIncomplete:
        return Localization::text("conversation.error.identity_indexing",
                                  "Varek is finishing a one-time conversation index for this mailbox. Wait a moment "
                                  "and try again; no messages were changed.");
    case Case::conversationIdentityNeedsReview:
        return Localization::text("conversation.error.identity_needs_review",
                                  "A legacy message has unusually large or malformed threading headers, so Varek "
                                  "cannot safely verify the complete conversation. Act on individual messages "
                                  "instead.");
    }
    return {};
}

} // namespace varek::services
