#include "varek/viewmodels/MessageFilter.h"

#include "varek/foundation/Localization.h"
#include "varek/foundation/UnicodeText.h"
#include "varek/model/entities/RawValueTable.h"

namespace varek::viewmodels {

namespace {

using foundation::Localization;

constexpr model::RawValueTable<MessageFilter, 4> messageFilters{{
    {MessageFilter::all, "All"},
    {MessageFilter::unread, "Unread"},
    {MessageFilter::flagged, "Flagged"},
    {MessageFilter::attachments, "Attachments"},
}};

} // namespace

std::string_view rawValue(MessageFilter filter) { return messageFilters.rawValue(filter); }

std::optional<MessageFilter> messageFilterFromRawValue(std::string_view text) {
    return messageFilters.fromRawValue(text);
}

std::string title(MessageFilter filter) {
    switch (filter) {
    case MessageFilter::all: return Localization::text("message.filter.all", "All");
    case MessageFilter::unread: return Localization::text("message.filter.unread", "Unread");
    case MessageFilter::flagged: return Localization::text("message.filter.flagged", "Flagged");
    case MessageFilter::attachments: return Localization::text("message.filter.attachments", "Attachments");
    }
    return {};
}

std::optional<store::Predicate> filterPredicate(MessageFilter filter) {
    using store::Predicate;
    switch (filter) {
    case MessageFilter::all: return std::nullopt;
    case MessageFilter::unread: return Predicate::equal("isRead", false);
    case MessageFilter::flagged: return Predicate::equal("isFlagged", true);
    case MessageFilter::attachments: return Predicate::equal("hasAttachments", true);
    }
    return std::nullopt;
}

std::string MessageListFilterToolbar::countText() const {
    const bool one = messageCount == 1;
    const auto format = threadedViewEnabled
                            ? (one ? Localization::text("message.filter.thread_count.one", "%lld thread")
                                   : Localization::text("message.filter.thread_count.other", "%lld threads"))
                            : (one ? Localization::text("message.filter.count.one", "%lld message")
                                   : Localization::text("message.filter.count.other", "%lld messages"));
    const auto count = foundation::formatPlaceholders(format, {std::to_string(messageCount)});
    if (filter == MessageFilter::all) return count;
    return Localization::format("message.filter.count.filtered", "%@ \u00B7 %@", {count, title(filter)});
}

std::string MessageListFilterToolbar::sortTitle(bool newestFirst) {
    return newestFirst ? Localization::text("Newest First", "Newest First")
                       : Localization::text("Oldest First", "Oldest First");
}

std::string MessageListFilterToolbar::sortAccessibilityValue() const {
    return sortNewestFirst ? Localization::text("Newest first", "Newest first")
                           : Localization::text("Oldest first", "Oldest first");
}

std::string MessageListFilterToolbar::threadedAccessibilityValue() const {
    return threadedViewEnabled ? Localization::text("On", "On") : Localization::text("Off", "Off");
}

std::vector<model::MailSearchLocationScope> MailSearchLocationPicker::options(bool unifiedInbox) {
    using model::MailSearchLocationScope;
    if (unifiedInbox) return {MailSearchLocationScope::currentMailbox, MailSearchLocationScope::allAccounts};
    return {MailSearchLocationScope::currentMailbox, MailSearchLocationScope::currentAccount,
            MailSearchLocationScope::allAccounts};
}

std::string MailSearchLocationPicker::optionTitle(model::MailSearchLocationScope scope, bool unifiedInbox) {
    if (scope == model::MailSearchLocationScope::currentMailbox && unifiedInbox)
        return Localization::text("search.location.all_inboxes", "All Inboxes");
    return model::displayName(scope);
}

std::string MailSearchLocationPicker::label() { return Localization::text("search.location.label", "Search in"); }

bool MailSearchLocationPicker::isShown(std::string_view searchText) {
    return !foundation::trimmingWhitespaceAndNewlines(searchText).empty();
}

} // namespace varek::viewmodels
