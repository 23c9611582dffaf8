#include "varek/model/search/SearchScope.h"

#include "varek/foundation/Localization.h"
#include "varek/foundation/UnicodeText.h"
#include "varek/model/entities/Message.h"
#include "varek/model/entities/RawValueTable.h"
#include "varek/model/rules/RuleCondition.h"
#include "varek/store/TextFolding.h"

namespace varek::model {

namespace {

using foundation::Localization;
using store::Predicate;

constexpr RawValueTable<MailSearchLocationScope, 3> locationScopes{{
    {MailSearchLocationScope::currentMailbox, "currentMailbox"},
    {MailSearchLocationScope::currentAccount, "currentAccount"},
    {MailSearchLocationScope::allAccounts, "allAccounts"},
}};

constexpr RawValueTable<SearchScope, 4> searchScopes{{
    {SearchScope::all, "All"},
    {SearchScope::subject, "Subject"},
    {SearchScope::sender, "From"},
    {SearchScope::content, "Content"},
}};

std::vector<std::string_view> searchedAttributes(SearchScope scope) {
    switch (scope) {
    case SearchScope::all: return {"subject", "fromAddress", "fromName", "snippet", "textBody", "htmlBody"};
    case SearchScope::subject: return {"subject"};
    case SearchScope::sender: return {"fromAddress", "fromName"};
    case SearchScope::content: return {"snippet", "textBody", "htmlBody"};
    }
    return {};
}

bool containsPrepared(std::string_view field, std::string_view preparedText) {
    return lowercasedComposed(field).find(preparedText) != std::string::npos;
}

} // namespace

std::string_view rawValue(MailSearchLocationScope scope) { return locationScopes.rawValue(scope); }

std::optional<MailSearchLocationScope> mailSearchLocationScopeFromRawValue(std::string_view text) {
    return locationScopes.fromRawValue(text);
}

std::string displayName(MailSearchLocationScope scope) {
    switch (scope) {
    case MailSearchLocationScope::currentMailbox:
        return Localization::text("search.location.current_mailbox", "Current Mailbox");
    case MailSearchLocationScope::currentAccount:
        return Localization::text("search.location.current_account", "Current Account");
    case MailSearchLocationScope::allAccounts:
        return Localization::text("search.location.all_accounts", "All Accounts");
    }
    return {};
}

std::string_view rawValue(SearchScope scope) { return searchScopes.rawValue(scope); }

std::optional<SearchScope> searchScopeFromRawValue(std::string_view text) { return searchScopes.fromRawValue(text); }

std::string displayName(SearchScope scope) {
    switch (scope) {
    case SearchScope::all: return Localization::text("search.scope.all", "All");
    case SearchScope::subject: return Localization::text("search.scope.subject", "Subject");
    case SearchScope::sender: return Localization::text("search.scope.sender", "From");
    case SearchScope::content: return Localization::text("search.scope.content", "Content");
    }
    return {};
}

std::optional<Predicate> fieldPredicate(std::string_view query, SearchScope scope) {
    const auto trimmed = foundation::trimmingWhitespaceAndNewlines(query);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    std::vector<Predicate> clauses;
    for (auto attribute : searchedAttributes(scope)) {
        clauses.push_back(Predicate::compare(std::string(attribute), Predicate::Op::contains, trimmed,
                                             store::foldCase | store::foldDiacritics));
    }
    return Predicate::anyOf(std::move(clauses));
}

std::optional<Predicate> matchPredicate(std::string_view query, SearchScope scope,
                                        const std::optional<std::vector<Uuid>>& messageIDs,
                                        const std::optional<std::vector<std::int64_t>>& messageUIDs) {
    if (!messageIDs && !messageUIDs) {
        return fieldPredicate(query, scope);
    }
    std::vector<Predicate> clauses;
    if (messageIDs && !messageIDs->empty()) {
        clauses.push_back(Predicate::in("id", std::vector<store::Value>(messageIDs->begin(), messageIDs->end())));
    }
    if (messageUIDs && !messageUIDs->empty()) {
        clauses.push_back(Predicate::in("uid", std::vector<store::Value>(messageUIDs->begin(), messageUIDs->end())));
    }
    if (clauses.empty()) {
        return Predicate::always(false);
    }
    if (clauses.size() == 1) {
        return std::move(clauses.front());
    }
    return Predicate::anyOf(std::move(clauses));
}

bool senderMatches(const Message& message, std::string_view preparedText) {
    return containsPrepared(message.fromAddress(), preparedText) ||
           containsPrepared(message.fromName().value_or(""), preparedText);
}

bool contentMatches(const Message& message, std::string_view preparedText) {
    return containsPrepared(message.snippet(), preparedText) ||
           containsPrepared(message.textBody().value_or(""), preparedText) ||
           containsPrepared(store::htmlMatchText(message.htmlBody().value_or("")), preparedText);
}

bool matches(const Message& message, std::string_view query, SearchScope scope) {
    const auto text = lowercasedComposed(foundation::trimmingWhitespaceAndNewlines(query));
    if (text.empty()) {
        return true;
    }
    const auto subjectMatches = [&] { return containsPrepared(message.subject(), text); };
    switch (scope) {
    case SearchScope::subject: return subjectMatches();
    case SearchScope::sender: return senderMatches(message, text);
    case SearchScope::content: return contentMatches(message, text);
    case SearchScope::all: return subjectMatches() || senderMatches(message, text) || contentMatches(message, text);
    }
    return false;
}

} // namespace varek::model
