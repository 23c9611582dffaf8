#pragma once

#include <exception>
#include <string>

namespace varek::services {

// Why a conversation could not be resolved. what() is the user-facing text,
// in the language active when the error was made.
class ConversationRepositoryError : public std::exception {
public:
    enum class Case {
        missingAccount,
        serverUnavailable,
        invalidRemoteIdentity,
        incompleteServerResponse,
        mailboxEpochChanged,
        invalidActionScope,
        unverifiableConversation,
        conversationTooLarge,
        conversationIndexingIncomplete,
        conversationIdentityNeedsReview,
    };

    explicit ConversationRepositoryError(Case kind);
    static std::string description(Case kind);

    Case kind() const noexcept { return case_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    Case case_;
    std::string what_;
};

} // namespace varek::services
