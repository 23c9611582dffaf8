#pragma once
// New-mail and sync-error notifications on the desktop, the actions a user
// takes on them, and the launcher's unread count.

#include "varek/foundation/BlockingPool.h"
#include "varek/foundation/ReentrantAsyncFIFOOperationGate.h"
#include "varek/platform/DesktopNotifications.h"
#include "varek/platform/LaunchEnvironment.h"
#include "varek/platform/UserDefaults.h"
#include "varek/services/runtime/MailRuntimeRoles.h"
#include "varek/services/runtime/NotificationServicePreferences.h"

#include <spdlog/logger.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace varek::services {

// What one notification shows and carries, before the desktop sees it.
struct PreparedNotificationContent {
    std::string title;
    std::optional<std::string> subtitle;
    std::string body;
    std::optional<std::string> threadIdentifier;
    std::optional<std::string> targetContentIdentifier; // the message id of a single-message notification
    std::map<std::string, std::string> userInfo;
    bool usesMessageCategory = false; // offers mark read, archive and reply
};

// Hands notification actions to the runtime's handlers, keeping the newest
// few that arrive before their handler is set.
class NotificationActionRouter {
public:
    static constexpr std::size_t maximumPendingRouteCount = 32;

    enum class Kind { markRead, archive, reply, open };
    struct Route {
        Kind kind;
        std::string messageIdentifier; // empty for an open without a message
        std::optional<std::string> accountIdentifier;
    };

    // Setting a handler (or none) hands it the routes that wait for it.
    void setHandler(Kind kind, NotificationMessageAction handler);
    void route(Route route);
    void drainPendingRoutes();
    std::size_t pendingRouteCount() const;

private:
    NotificationMessageAction handlerFor(Kind kind) const;

    mutable std::mutex mutex_;
    std::array<NotificationMessageAction, 4> handlers_;
    std::deque<Route> pending_;
};

class NotificationService final : public MailRuntimeNotificationServicing,
                                  public std::enable_shared_from_this<NotificationService> {
public:
    // The category and action identifiers of a new-mail notification; the
    // desktop's own click on a notification is "default".
    static constexpr const char* defaultActionKey = "default";
    static constexpr const char* markReadActionKey = "MARK_READ";
    static constexpr const char* archiveActionKey = "ARCHIVE";
    static constexpr const char* replyActionKey = "REPLY";
    static constexpr const char* syncErrorIdentifier = "sync-error";
    static constexpr std::size_t maximumMessageIdBytes = 4096;

    // The session bus is first touched when something is posted, withdrawn
    // or badged, which never happens with system interaction off.
    // Bus calls run on `pool`, which must outlive the service.
    NotificationService(bool systemInteractionEnabled, std::shared_ptr<platform::UserDefaults> defaults,
                        foundation::BlockingPool& pool);
    ~NotificationService() override;

    // Whether a run may touch the desktop: not in previews, UI-test runs and
    // unit-test hosts.
    static bool allowsSystemInteraction(const platform::LaunchEnvironment& environment);

    NotificationActionRouter& actionRouter() { return router_; }
    bool isServerAvailable() const;

    // MailRuntimeNotificationServicing
    void setOnMarkReadMessage(NotificationMessageAction handler) override;
    void setOnArchiveMessage(NotificationMessageAction handler) override;
    void setOnReplyToMessage(NotificationMessageAction handler) override;
    void setOnOpenMessage(NotificationMessageAction handler) override;
    bool systemInteractionEnabled() const override { return systemInteractionEnabled_; }
    void scheduleReconciliation(std::shared_ptr<store::ObjectContext> context) override;
    asio::awaitable<void> writeBadgeCount(std::int64_t count) override;
    asio::awaitable<void> refreshSystemStatus() override;
    asio::awaitable<void> postSyncErrorNotification(std::string text) override;
    std::set<std::string> mutedAccountIdentifiers() const override;
    asio::awaitable<void> postNewMailNotification(NewMailNotification notification) override;
    void withdrawMessageNotifications(const std::string& messageIdentifier,
                                      const std::optional<std::string>& accountIdentifier) override;

    static PreparedNotificationContent makeMessageContent(const NotificationPreferencesSnapshot& settings,
                                                          const std::string& accountDisplayName,
                                                          const std::string& sender,
                                                          const std::optional<std::string>& subject,
                                                          const std::optional<std::string>& preview,
                                                          const std::string& messageID, const std::string& accountID);
    static PreparedNotificationContent makeBatchContent(const NotificationPreferencesSnapshot& settings,
                                                        const std::string& accountDisplayName, std::int64_t count,
                                                        const std::string& accountID,
                                                        const std::vector<store::Uuid>& messageUUIDs);
    static PreparedNotificationContent makeSyncErrorContent(const std::string& text,
                                                            NotificationPreviewStyle previewStyle);
    static std::string batchNotificationBody(std::int64_t count);
    // Trimmed; none when empty or longer than maximumMessageIdBytes.
    static std::optional<std::string> sanitizedMessageId(const std::string& text);

private:
    // A notification on the desktop, by the server's id.
    struct Delivered {
        std::string identifier; // a UUID text, "batch-<account>" or "sync-error"
        std::map<std::string, std::string> userInfo;
        std::optional<std::string> targetContentIdentifier;
    };
    // The message's withdrawal generation when its delivery was admitted; a
    // withdrawal since makes the delivery stale.
    struct Ticket {
        std::pair<std::string, std::string> message; // account UUID text, message id
        std::uint64_t generation = 0;
    };

    platform::DesktopNotifications& desktop();
    NotificationPreferencesSnapshot settings() const;
    Ticket makeTicket(const std::string& accountID, const std::string& messageID);
    bool isCurrent(const Ticket& ticket) const;
    asio::any_io_executor backgroundExecutor() const;

    // Posts (or replaces the notification under `identifier`) on the desktop,
    // unless the ticket went stale. Runs under the delivery gate.
    asio::awaitable<void> deliver(std::optional<Ticket> ticket, std::string identifier, bool replacesExisting,
                                  PreparedNotificationContent content, bool playsSound);
    asio::awaitable<void> removeWhere(std::function<bool(std::uint32_t id, const Delivered&)> matches);
    asio::awaitable<void> reconcile(std::shared_ptr<store::ObjectContext> context, std::uint64_t generation);
    bool isStillCurrent(const Delivered& delivered, const NotificationPreferencesSnapshot& settings,
                        store::ObjectContext* context) const;

    void onDesktopAction(std::uint32_t id, const std::string& actionKey);
    void onDesktopClosed(std::uint32_t id);

    const bool systemInteractionEnabled_;
    const std::shared_ptr<platform::UserDefaults> defaults_;
    foundation::BlockingPool& pool_;
    std::shared_ptr<spdlog::logger> logger_;
    NotificationActionRouter router_;

    mutable std::mutex mutex_; // guards what the bus thread reaches
    std::shared_ptr<platform::DesktopNotifications> desktop_;
    std::map<std::uint32_t, Delivered> delivered_;
    std::map<std::pair<std::string, std::string>, std::uint64_t> messageGenerations_;
    std::uint64_t reconciliationGeneration_ = 0;
    std::weak_ptr<store::ObjectContext> mailNotificationContext_;
    bool serverAvailable_ = false;

    foundation::ReentrantAsyncFIFOOperationGate deliveries_;
    foundation::ReentrantAsyncFIFOOperationGate badgeWrites_;
};

} // namespace varek::services
