#pragma once
// What the coordinator's core and its rules need of the queued message
// actions, which live in a folder above this one. The actions implement it
// and are installed with the other areas; the core calls them only through
// this, so nothing here depends on how they are built.
#include "varek/foundation/Async.h"
#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/model/entities/Message.h"

#include <optional>
#include <string_view>
#include <vector>

namespace varek::services {

class PendingActionProcessing {
public:
    virtual ~PendingActionProcessing() = default;

    // The processing run (one at a time; a caller that finds one running
    // waits for it and then runs its own). False when it could not run or
    // an action failed.
    virtual asio::awaitable<bool> processPendingActions(std::optional<model::EmailAccount> account) = 0;
    // Returns at once; during a run it only asks for one more run.
    virtual void requestPendingActionProcessing(std::optional<model::EmailAccount> account) = 0;
    // A run is going on now: an account cannot be reserved for removal.
    virtual bool isPendingActionRunInProgress() const = 0;

    // The live mailbox of the account with this special use, the same pick
    // as every screen makes.
    virtual std::optional<model::Mailbox> specialMailbox(const model::EmailAccount& account,
                                                         std::string_view role) const = 0;
    // Records queued moves inside the caller's store transaction; never saves.
    virtual void applyQueuedMove(const std::vector<model::Message>& messages, const model::Mailbox& destination) = 0;
};

} // namespace varek::services
