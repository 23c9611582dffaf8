#pragma once

#include "support/ServerProcess.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace varek::testkit {

// One Notify call as the server received it.
struct ReceivedNotification {
    std::uint32_t id = 0;
    std::string appName;
    std::uint32_t replacesID = 0;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;         // key, label, key, label, …
    std::map<std::string, std::string> hints; // each value as its JSON text
};

// One launcher-entry Update signal seen on the bus.
struct LauncherEntryUpdate {
    std::string applicationURI;
    std::int64_t count = 0;
    bool hasCount = false;
    bool countVisible = false;
    bool hasCountVisible = false;
};

// A desktop notification server on the session bus (the script
// notification-server); the suite must run on a private bus, as under
// with-secret-service. It records what clients post and lets the test act
// as the user on a notification.
class NotificationServer {
public:
    NotificationServer() = default;
    ~NotificationServer();
    NotificationServer(const NotificationServer&) = delete;
    NotificationServer& operator=(const NotificationServer&) = delete;

    // Throws std::runtime_error with the server's report on failure.
    void start(const std::string& capabilities = "actions,body,body-markup");
    void stop();

    // Everything recorded so far, oldest first.
    std::vector<ReceivedNotification> notifications() const;
    std::vector<std::uint32_t> closedIDs() const; // CloseNotification calls
    std::vector<LauncherEntryUpdate> launcherUpdates() const;
    // Forgets the record so far.
    void clear() const;

    // The user clicks an action (or the notification: "default"). Returns
    // once the server has emitted the signal.
    void invokeAction(std::uint32_t id, const std::string& actionKey) const;
    void dismiss(std::uint32_t id) const;
    // Keeps the replies to later Notify calls (still recorded on arrival)
    // until released, so that a test can act while a client waits on one.
    // Clients give up after their own time-out.
    void holdReplies() const;
    void releaseReplies() const;

private:
    std::string recordFile() const;

    std::unique_ptr<ServerProcess> process_;
};

} // namespace varek::testkit
