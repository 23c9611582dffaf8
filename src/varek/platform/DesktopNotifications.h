#pragma once
// The desktop's notification server (org.freedesktop.Notifications) and the
// launcher's unread count (the com.canonical.Unity.LauncherEntry signal that
// several desktops read), both on the session bus.
//
// Every call is bounded by `callTimeout`; without a session bus or a
// notification server the calls report failure and nothing throws. Calls
// block for at most that long, so callers on the main thread hand them to the
// blocking pool.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace varek::platform {

struct DesktopNotificationAction {
    std::string key; // "default" is the click on the notification itself
    std::string label;
};

struct DesktopNotification {
    // Both plain text; escaped where the server reads markup.
    std::string summary;
    std::string body;
    std::vector<DesktopNotificationAction> actions;
    std::uint32_t replacesID = 0; // 0 posts a new notification
    std::string category;         // a freedesktop category such as "email.arrived", or empty
    bool playsSound = true;
};

// Why the server closed a notification, as the server reports it.
enum class DesktopNotificationCloseReason : std::uint32_t {
    expired = 1,
    dismissed = 2,
    closedByCall = 3,
    undefined = 4,
};

class DesktopNotifications {
public:
    static constexpr const char* applicationName = "Varek";
    static constexpr const char* desktopEntry = "varek";
    static constexpr const char* launcherApplicationURI = "application://varek.desktop";
    static constexpr std::chrono::milliseconds callTimeout{1500};

    // Called on a thread of this object's own, for every notification of
    // the session (the server broadcasts them), ours or not. Qt's bus
    // delivers them only in a process that has a QCoreApplication (the
    // application's own, or one a test makes); calls work without one.
    struct Events {
        std::function<void(std::uint32_t id, const std::string& actionKey)> actionInvoked;
        std::function<void(std::uint32_t id, DesktopNotificationCloseReason reason)> closed;
    };

    explicit DesktopNotifications(Events events = {});
    ~DesktopNotifications();
    DesktopNotifications(const DesktopNotifications&) = delete;
    DesktopNotifications& operator=(const DesktopNotifications&) = delete;

    bool isConnected() const;
    // Whether a notification server runs or the bus can start one.
    bool isServerAvailable();
    // The server's capabilities ("actions", "body-markup", …), read afresh;
    // empty when no server answers.
    std::vector<std::string> serverCapabilities();

    // The server's id of the posted notification, or none when it failed.
    std::optional<std::uint32_t> notify(const DesktopNotification& notification);
    // Whether the server took the request.
    bool close(std::uint32_t id);
    // Emits the launcher entry's count; whether the bus took the signal.
    bool updateLauncherEntry(std::int64_t count, bool countVisible);

private:
    class Private;
    std::unique_ptr<Private> d_;
};

} // namespace varek::platform
