#pragma once
// What the sync side tells the mail runtime, as one ordered channel of
// events instead of a callback per kind. Senders are the coordinator on the
// main thread and the IMAP sessions on network threads; the one reader is a
// task of the runtime on the main thread.
//
// Unbounded on purpose: a sender never waits for the reader, so a slow
// reader cannot hold up a sync or a network strand, and no event is dropped
// while a reader is attached. The events are few and small (one per run,
// error, alert or mode change, new mail as one batch per mailbox), so the
// queue stays short in practice. While no reader is attached (the runtime
// is stopped), events have no one to go to and are discarded.
#include "varek/foundation/Async.h"
#include "varek/model/activity/MailActivity.h"
#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/Message.h"
#include "varek/store/Value.h"

#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace varek::services {

struct SyncEvent {
    // An account's sync brought this many new messages to notify about.
    struct NewMessages {
        model::EmailAccount account;
        std::int64_t count = 0;
    };
    // The same new messages themselves.
    struct NewMessageDetails {
        model::EmailAccount account;
        std::vector<model::Message> messages;
    };
    // A sync that nobody awaits failed.
    struct BackgroundSyncError {
        std::exception_ptr error;
    };
    // An account's sync started, ended or paused.
    struct AccountSyncActivity {
        store::Uuid accountID;
        model::MailActivityOutcome outcome = model::MailActivityOutcome::started;
        model::MailActivityCode code = model::MailActivityCode::fullSync;
    };
    // An account's new-mail watch moved between IDLE, polling and nothing.
    struct MonitoringModeChanged {
        store::Uuid accountID;
        model::AccountMonitoringMode mode = model::AccountMonitoringMode::inactive;
    };
    // An [ALERT] an account's IMAP server sent, which the user must see; the
    // text as the server sent it, to be shown as plain text.
    struct ServerAlert {
        store::Uuid accountID;
        std::string text;
        friend bool operator==(const ServerAlert&, const ServerAlert&) = default;
    };

    using Value = std::variant<NewMessages, NewMessageDetails, BackgroundSyncError, AccountSyncActivity,
                               MonitoringModeChanged, ServerAlert>;
    Value value;
};

class SyncEventChannel : public std::enable_shared_from_this<SyncEventChannel> {
    struct Passkey {};

public:
    // The reader runs on `mainExecutor`, where the channel keeps its queue.
    static std::shared_ptr<SyncEventChannel> create(asio::any_io_executor mainExecutor);
    SyncEventChannel(Passkey, asio::any_io_executor mainExecutor);
    SyncEventChannel(const SyncEventChannel&) = delete;
    SyncEventChannel& operator=(const SyncEventChannel&) = delete;

    // Any thread; never waits. Events of one sender arrive in the order sent.
    void send(SyncEvent event);

    // Main thread. Attaching starts keeping events for the reader;
    // detaching discards those queued and any sent later.
    void attach();
    void detach();
    bool isAttached() const { return attached_; }
    // Main thread: events sent and not yet taken by the reader.
    std::size_t queuedCount() const { return queue_.size(); }

    // Main thread, one reader at a time: the next event, waiting for one.
    // Throws CancellationError when the waiting task is cancelled.
    asio::awaitable<SyncEvent> receive();

private:
    void deliver(SyncEvent event);

    const asio::any_io_executor mainExecutor_;
    asio::steady_timer wake_;
    bool attached_ = false;
    std::deque<SyncEvent> queue_;
};

} // namespace varek::services
