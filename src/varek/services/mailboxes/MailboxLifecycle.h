#pragma once
// The sidebar's mailbox management, on the server first and then in the
// store, each as the account's sync owner. Refusals (MailboxLifecycleError,
// SyncCoordinatorError, the re-check's errors, a failed connection) come
// before anything is sent and change nothing; a server refusal leaves the
// store unchanged. Once the server has changed, a failed store step is
// thrown but nothing is rolled back: the next mailbox list refresh
// reconciles. The closing refresh of the list never fails the call; its
// failure is kept in the account's syncError.
//
// Owned by the coordinator it works over and reached through its
// mailboxes(); every member runs on the main thread.
#include "varek/foundation/Async.h"
#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/Mailbox.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace varek::services {

class IMAPService;
class SyncCoordinator;

class MailboxLifecycle {
public:
    explicit MailboxLifecycle(SyncCoordinator& coordinator) : coordinator_(coordinator) {}
    MailboxLifecycle(const MailboxLifecycle&) = delete;
    MailboxLifecycle& operator=(const MailboxLifecycle&) = delete;

    asio::awaitable<void> createMailbox(std::string name, model::EmailAccount account,
                                        std::optional<model::Mailbox> parent);
    // Keeps the mailbox's place: only its last path component changes, and
    // the rows of its children follow.
    asio::awaitable<void> renameMailbox(model::Mailbox mailbox, std::string newName);
    asio::awaitable<void> deleteMailbox(model::Mailbox mailbox);
    // System mailboxes too; no list refresh follows.
    asio::awaitable<void> setMailboxSubscribed(bool subscribed, model::Mailbox mailbox);

private:
    // Runs `body` as the account's sync owner, with the re-checks before and
    // after taking ownership; the ownership is released on every way out.
    asio::awaitable<void> asMailboxListOwner(model::EmailAccount account, std::function<asio::awaitable<void>()> body);
    // The account's connected service, with the re-check after the wait.
    asio::awaitable<std::shared_ptr<IMAPService>> mailboxManagementService(model::EmailAccount account);
    // Saves the main context even when unchanged; throws the save's error.
    void saveMailboxChanges();
    asio::awaitable<void> refreshMailboxHierarchy(model::EmailAccount account, std::shared_ptr<IMAPService> service);

    SyncCoordinator& coordinator_;
};

} // namespace varek::services
