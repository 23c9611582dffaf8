#pragma once
// What a list view shows of its server search: the activity and the result
// ids of the current request, with the paging that feeds them. Events and
// calls of a replaced request or an older run are refused.

#include "varek/viewmodels/MailSearchPagingSession.h"

#include <optional>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <variant>

namespace varek::viewmodels {

class MailSearchPresentationActivity {
public:
    enum class Kind { idle, searching, failed };

    static MailSearchPresentationActivity idle() { return MailSearchPresentationActivity(Kind::idle, {}); }
    static MailSearchPresentationActivity searching() { return MailSearchPresentationActivity(Kind::searching, {}); }
    static MailSearchPresentationActivity failed(std::string message) {
        return MailSearchPresentationActivity(Kind::failed, std::move(message));
    }

    Kind kind() const { return kind_; }
    // The text shown to the user; empty unless failed.
    const std::string& failureMessage() const { return message_; }

    friend bool operator==(const MailSearchPresentationActivity&, const MailSearchPresentationActivity&) = default;

private:
    MailSearchPresentationActivity(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    Kind kind_;
    std::string message_;
};

using MessageIDSet = std::unordered_set<store::Uuid>;

// What a running search reports.
template <typename Cursor>
struct MailSearchPresentationEvent {
    struct Progress {
        MessageIDSet messageIDs;
        friend bool operator==(const Progress&, const Progress&) = default;
    };
    // A cursor means that the server has a further page.
    struct Completed {
        MessageIDSet messageIDs;
        std::optional<Cursor> nextCursor;
        friend bool operator==(const Completed&, const Completed&) = default;
    };
    // Ended with some targets failed; the matches found still count.
    struct PartialFailure {
        MessageIDSet messageIDs;
        std::optional<Cursor> nextCursor;
        std::string error;
        friend bool operator==(const PartialFailure&, const PartialFailure&) = default;
    };
    struct ResolutionFailure {
        std::string error;
        friend bool operator==(const ResolutionFailure&, const ResolutionFailure&) = default;
    };

    std::variant<Progress, Completed, PartialFailure, ResolutionFailure> payload;

    friend bool operator==(const MailSearchPresentationEvent&, const MailSearchPresentationEvent&) = default;
};

// What the caller must do with its page-load task. The views treat ignored
// and unchanged alike.
enum class MailSearchPagingTaskAction { ignored, unchanged, releaseTask, cancelTask };

template <typename Token, typename Cursor>
struct MailSearchPresentationSession {
    using Paging = MailSearchPagingSession<Token, Cursor>;
    using Event = MailSearchPresentationEvent<Cursor>;

    MailSearchPresentationActivity activity = MailSearchPresentationActivity::idle();
    std::optional<Token> completedToken;
    std::optional<Token> resultToken;
    MessageIDSet resultMessageIDs;
    Paging paging;

    friend bool operator==(const MailSearchPresentationSession&, const MailSearchPresentationSession&) = default;

    // A new generation, or none when this request is already being searched.
    std::optional<store::Uuid> beginSearch(const Token& token) {
        if (paging.token && *paging.token == token) {
            return std::nullopt;
        }
        paging.generation = store::Uuid::random();
        paging.token = token;
        paging.nextCursor.reset();
        paging.isLoadingPage = true;
        paging.isExhausted = false;
        completedToken.reset();
        resultToken.reset();
        resultMessageIDs.clear();
        activity = MailSearchPresentationActivity::searching();
        return paging.generation;
    }

    // The results of the old request stay, unshown, since they no longer
    // match the current one.
    MailSearchPagingTaskAction invalidateIfRequestChanged(const Token& token) {
        if (!paging.token || *paging.token == token) {
            return MailSearchPagingTaskAction::ignored;
        }
        const Token old = *paging.token;
        paging.deactivate();
        if (completedToken == old) {
            completedToken.reset();
        }
        activity = MailSearchPresentationActivity::idle();
        return MailSearchPagingTaskAction::cancelTask;
    }

    bool isCurrent(const Token& token, const store::Uuid& generation, const Token& currentRequest) const {
        return token == currentRequest && paging.matches(token, generation);
    }

    // Whether the event counted.
    bool apply(const Event& event, const Token& token, const store::Uuid& generation, const Token& currentRequest) {
        if (!isCurrent(token, generation, currentRequest)) {
            return false;
        }
        std::visit(
            [&](const auto& payload) {
                using Payload = std::decay_t<decltype(payload)>;
                if constexpr (std::is_same_v<Payload, typename Event::Progress>) {
                    mergeResults(payload.messageIDs, token);
                    activity = MailSearchPresentationActivity::searching();
                } else if constexpr (std::is_same_v<Payload, typename Event::ResolutionFailure>) {
                    activity = MailSearchPresentationActivity::failed(payload.error);
                } else {
                    mergeResults(payload.messageIDs, token);
                    const auto outcome = paging.completePage(payload.nextCursor, token, generation);
                    completedToken =
                        outcome == MailSearchPageOutcome::exhausted ? std::optional<Token>(token) : std::nullopt;
                    if constexpr (std::is_same_v<Payload, typename Event::PartialFailure>) {
                        activity = MailSearchPresentationActivity::failed(payload.error);
                    } else {
                        activity = MailSearchPresentationActivity::idle();
                    }
                }
            },
            event.payload);
        return true;
    }

    // Ids of one request accumulate; the first ids of another start afresh.
    void mergeResults(const MessageIDSet& ids, const Token& token) {
        if (!resultToken || !(*resultToken == token)) {
            resultMessageIDs.clear();
        }
        resultToken = token;
        resultMessageIDs.insert(ids.begin(), ids.end());
    }

    std::optional<MessageIDSet> resultMessageIDsMatching(const Token& token) const {
        if (resultToken && *resultToken == token) {
            return resultMessageIDs;
        }
        return std::nullopt;
    }

    // A page that could not be continued. The first failure text stays.
    MailSearchPagingTaskAction failPageLoad(const Token& token, const store::Uuid& generation, std::string message) {
        if (!paging.matches(token, generation)) {
            return MailSearchPagingTaskAction::ignored;
        }
        if (paging.isLoadingPage) {
            paging.resetIfCurrent(token, generation);
            completedToken.reset();
            if (activity.kind() != MailSearchPresentationActivity::Kind::failed) {
                activity = MailSearchPresentationActivity::failed(std::move(message));
            }
            return MailSearchPagingTaskAction::cancelTask;
        }
        if (!paging.isExhausted) {
            return MailSearchPagingTaskAction::unchanged;
        }
        paging.deactivate();
        return MailSearchPagingTaskAction::releaseTask;
    }

    // A view leaving its search; the generation stays.
    void reset() {
        activity = MailSearchPresentationActivity::idle();
        completedToken.reset();
        resultToken.reset();
        resultMessageIDs.clear();
        paging.deactivate();
    }
};

} // namespace varek::viewmodels
