#pragma once
// Where the server paging of one list view's search stands. Every answer
// carries the request it belongs to (a token) and the run it belongs to (a
// generation); an answer whose token or generation no longer matches is stale
// and changes nothing.

#include "varek/store/Value.h"

#include <optional>

namespace varek::viewmodels {

enum class MailSearchPageOutcome { notCurrent, morePages, exhausted };

template <typename Token, typename Cursor>
struct MailSearchPagingSession {
    std::optional<Token> token;
    store::Uuid generation = store::Uuid::random();
    std::optional<Cursor> nextCursor;
    bool isLoadingPage = false;
    bool isExhausted = false;

    friend bool operator==(const MailSearchPagingSession&, const MailSearchPagingSession&) = default;

    bool matches(const Token& other, const store::Uuid& otherGeneration) const {
        return token && *token == other && generation == otherGeneration;
    }

    // An exhausted session has no cursor, so the flag need not be consulted.
    bool canLoadNextPage(const Token& other) const { return token && *token == other && nextCursor && !isLoadingPage; }

    MailSearchPageOutcome completePage(std::optional<Cursor> cursor, const Token& other,
                                       const store::Uuid& otherGeneration) {
        if (!matches(other, otherGeneration)) {
            return MailSearchPageOutcome::notCurrent;
        }
        isExhausted = !cursor;
        nextCursor = std::move(cursor);
        isLoadingPage = false;
        return isExhausted ? MailSearchPageOutcome::exhausted : MailSearchPageOutcome::morePages;
    }

    void resetIfCurrent(const Token& other, const store::Uuid& otherGeneration) {
        if (matches(other, otherGeneration)) {
            deactivate();
        }
    }

    // Ends paging; the generation stays, so answers of the ended run remain
    // stale even when the same request starts again.
    void deactivate() {
        token.reset();
        nextCursor.reset();
        isLoadingPage = false;
        isExhausted = false;
    }
};

} // namespace varek::viewmodels
