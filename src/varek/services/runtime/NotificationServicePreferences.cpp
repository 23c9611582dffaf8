#include "varek/services/runtime/NotificationServicePreferences.h"

#include <nlohmann/json.hpp>

namespace varek::services {

namespace {

using Keys = NotificationPreferenceKeys;

// A stored value read as a switch the way the defaults' own boolean reading
// does: numbers by their value, texts by their first significant character.
bool booleanReading(const nlohmann::json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0;
    if (value.is_string()) {
        const auto text = value.get<std::string>();
        const auto first = text.find_first_not_of(" \t\n\r");
        if (first == std::string::npos) return false;
        const char c = text[first];
        return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
    }
    return false;
}

class Reader {
public:
    explicit Reader(const platform::UserDefaults& defaults) : defaults_(defaults) {}

    std::optional<nlohmann::json> object(std::string_view key) const {
        try {
            return defaults_.object(key);
        } catch (const platform::UserDefaultsError&) {
            return std::nullopt;
        }
    }
    bool flag(std::string_view key, bool whenAbsent) const {
        const auto value = object(key);
        return value ? booleanReading(*value) : whenAbsent;
    }

private:
    const platform::UserDefaults& defaults_;
};

} // namespace

std::string_view rawValue(NotificationPreviewStyle style) {
    switch (style) {
    case NotificationPreviewStyle::hidden: return "hidden";
    case NotificationPreviewStyle::senderAndSubject: return "senderAndSubject";
    case NotificationPreviewStyle::full: return "full";
    }
    return "hidden";
}

std::optional<NotificationPreviewStyle> notificationPreviewStyleFromRaw(std::string_view raw) {
    for (auto style : {NotificationPreviewStyle::hidden, NotificationPreviewStyle::senderAndSubject,
                       NotificationPreviewStyle::full}) {
        if (rawValue(style) == raw) return style;
    }
    return std::nullopt;
}

NotificationPreferencesSnapshot NotificationPreferencesSnapshot::load(const platform::UserDefaults& defaults) {
    const Reader reader(defaults);
    NotificationPreferencesSnapshot snapshot;
    const auto storedStyle = reader.object(Keys::previewStyle);
    const auto style = storedStyle && storedStyle->is_string()
                           ? notificationPreviewStyleFromRaw(storedStyle->get<std::string>())
                           : std::nullopt;
    snapshot.previewStyle = style.value_or(reader.flag(Keys::legacyPreview, false) ? NotificationPreviewStyle::full
                                                                                   : NotificationPreviewStyle::hidden);
    snapshot.notificationsEnabled = reader.flag(Keys::showNotifications, false);
    snapshot.newMessageNotificationsEnabled = reader.flag(Keys::newMessages, true);
    snapshot.syncErrorNotificationsEnabled = reader.flag(Keys::syncErrors, true);
    snapshot.soundEnabled = reader.flag(Keys::sound, true);
    snapshot.badgeEnabled = reader.flag(Keys::showBadgeCount, true);
    snapshot.bannersWhileActiveEnabled = reader.flag(Keys::bannersWhileActive, false);
    if (const auto muted = reader.object(Keys::mutedAccountIdentifiers); muted && muted->is_array()) {
        std::set<std::string> identifiers;
        for (const auto& item : *muted) {
            if (!item.is_string()) return snapshot;
            identifiers.insert(item.get<std::string>());
        }
        snapshot.mutedAccountIdentifiers = std::move(identifiers);
    }
    return snapshot;
}

} // namespace varek::services
