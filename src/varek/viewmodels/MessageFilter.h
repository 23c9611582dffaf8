#pragma once
// The quick filter of the message lists, the count line and sort and
// threading labels of their control strip, and the options of the "Search
// in" strip: the state and texts the widgets bind to.

#include "varek/model/search/SearchScope.h"
#include "varek/store/Predicate.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varek::viewmodels {

enum class MessageFilter { all, unread, flagged, attachments };

// In the order the pickers offer them.
inline constexpr std::array<MessageFilter, 4> allMessageFilters{MessageFilter::all, MessageFilter::unread,
                                                                MessageFilter::flagged, MessageFilter::attachments};

// Raw values are English words, exact and case-sensitive both ways.
std::string_view rawValue(MessageFilter filter);
std::optional<MessageFilter> messageFilterFromRawValue(std::string_view text);
std::string title(MessageFilter filter);
// The clause a list adds for the filter; none for all.
std::optional<store::Predicate> filterPredicate(MessageFilter filter);

// The control strip above a list's rows.
struct MessageListFilterToolbar {
    MessageFilter filter = MessageFilter::all;
    bool sortNewestFirst = true;
    bool threadedViewEnabled = false;
    std::int64_t messageCount = 0; // threads while threaded, else messages

    // "3 threads · Unread": the count, and the filter's title unless all.
    std::string countText() const;
    // The accessibility value of the sort menu and of the threaded toggle.
    std::string sortAccessibilityValue() const;
    std::string threadedAccessibilityValue() const;
    static std::string sortTitle(bool newestFirst);
};

// The "Search in" strip, shown while the search text is not blank.
struct MailSearchLocationPicker {
    static std::vector<model::MailSearchLocationScope> options(bool unifiedInbox);
    static std::string optionTitle(model::MailSearchLocationScope scope, bool unifiedInbox);
    static std::string label();
    static bool isShown(std::string_view searchText);
};

} // namespace varek::viewmodels
