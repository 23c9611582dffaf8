#pragma once
// The two settings of a text search in the message lists: where it looks
// (location) and which message fields it tests (scope), with the local
// matching of a search text in the store and in memory.

#include "varek/model/entities/ReferenceDate.h"
#include "varek/store/Predicate.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varek::model {

class Message;

enum class MailSearchLocationScope { currentMailbox, currentAccount, allAccounts };

// Raw values are English words, stored as they are and never localised.
enum class SearchScope { all, subject, sender, content };

std::string_view rawValue(MailSearchLocationScope scope);
std::optional<MailSearchLocationScope> mailSearchLocationScopeFromRawValue(std::string_view text);
std::string displayName(MailSearchLocationScope scope);

std::string_view rawValue(SearchScope scope);
std::optional<SearchScope> searchScopeFromRawValue(std::string_view text);
std::string displayName(SearchScope scope);

// The scope's fields containing the trimmed query, without regard to case
// and diacritics; none for a blank query.
std::optional<store::Predicate> fieldPredicate(std::string_view query, SearchScope scope);

// The hits of a finished search by id or UID (query and scope then play no
// part; present but empty lists select nothing), else the field predicate.
// A blank query without lists gives none.
std::optional<store::Predicate> matchPredicate(std::string_view query, SearchScope scope,
                                               const std::optional<std::vector<Uuid>>& messageIDs,
                                               const std::optional<std::vector<std::int64_t>>& messageUIDs);

// In memory: letter case is ignored, diacritics are not; a blank query
// matches every message. HTML bodies are searched as stored, markup
// included.
bool matches(const Message& message, std::string_view query, SearchScope scope);
// The sender and content tests of `matches`, for a text already trimmed and
// lower-cased.
bool senderMatches(const Message& message, std::string_view preparedText);
bool contentMatches(const Message& message, std::string_view preparedText);

} // namespace varek::model
