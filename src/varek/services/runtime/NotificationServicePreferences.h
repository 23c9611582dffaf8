#pragma once
// The user's notification settings as one value, read afresh from the user
// defaults whenever a notification decision is made.

#include "varek/platform/UserDefaults.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace varek::services {

// How much a notification reveals, least to most.
enum class NotificationPreviewStyle { hidden, senderAndSubject, full };

std::string_view rawValue(NotificationPreviewStyle style);
// None for any text but the three exact raw values.
std::optional<NotificationPreviewStyle> notificationPreviewStyleFromRaw(std::string_view raw);

struct NotificationPreferenceKeys {
    static constexpr std::string_view showNotifications = "showNotifications";
    static constexpr std::string_view newMessages = "notificationEvents.newMessages";
    static constexpr std::string_view syncErrors = "notificationEvents.syncErrors";
    static constexpr std::string_view sound = "notificationSound";
    static constexpr std::string_view previewStyle = "notificationPreviewStyle";
    // Read when no valid style is stored; never written.
    static constexpr std::string_view legacyPreview = "notificationPreview";
    static constexpr std::string_view showBadgeCount = "showBadgeCount";
    static constexpr std::string_view bannersWhileActive = "notificationBannersWhileActive";
    static constexpr std::string_view mutedAccountIdentifiers = "notificationEvents.mutedAccountIdentifiers";
};

struct NotificationPreferencesSnapshot {
    bool notificationsEnabled = false;
    bool newMessageNotificationsEnabled = true;
    bool syncErrorNotificationsEnabled = true;
    bool soundEnabled = true;
    NotificationPreviewStyle previewStyle = NotificationPreviewStyle::hidden;
    bool badgeEnabled = true;
    bool bannersWhileActiveEnabled = false;
    std::set<std::string> mutedAccountIdentifiers; // upper-case account UUID texts

    // Never fails and never writes: a missing or malformed value, or a
    // defaults file that cannot be read, gives that setting's default (so
    // notifications stay off until the user turns them on).
    static NotificationPreferencesSnapshot load(const platform::UserDefaults& defaults);

    friend bool operator==(const NotificationPreferencesSnapshot&, const NotificationPreferencesSnapshot&) = default;
};

} // namespace varek::services
