#pragma once
// A large mailbox brought up to date window by window over one selection,
// and the header fetch of a mailbox the caller has selected already.
#include "varek/services/sync/SyncEngine.h"

#include <chrono>

namespace varek::services {

// What a windowed sync of one mailbox did, and where its time went: waiting
// for a window the server had not sent yet, and applying windows.
struct MailboxWindowSyncResult {
    std::int64_t windowCount = 0;
    std::int64_t newMessageCount = 0;
    std::chrono::steady_clock::duration fetchWait{};
    std::chrono::steady_clock::duration applying{};
};

// SyncEngine::fetchMailboxPayload for a mailbox selected over `service`,
// `status` being what that selection reported.
asio::awaitable<MailboxSyncPayload> fetchSelectedMailboxPayload(MailboxSyncTarget target, MailboxSyncMode mode,
                                                                IMAPMailboxInfo status,
                                                                std::shared_ptr<MailboxSyncServicing> service,
                                                                SyncCheckpoint checkpoint);

// Brings a stored mailbox up to the UIDNEXT its server reports now, in delta
// windows through `engine`: one selection and one unread count for the
// whole run, each window applied and saved on its own while the next one is
// fetched (never more than one fetched window waiting). Stops early when
// the server renumbered the mailbox (that window syncs it whole) or the
// mailbox row went away; a failure leaves the windows before it stored.
asio::awaitable<MailboxWindowSyncResult> syncMailboxInWindows(SyncEngine& engine, model::Mailbox mailbox,
                                                              std::shared_ptr<MailboxSyncServicing> service);

} // namespace varek::services
