#pragma once
// The account descriptor operations of the keychain service, as account
// setup, account settings and the restore list hold them. Synchronous and
// blocking: call them off the main thread. Each does nothing (a listing is
// empty) in previews, UI-test runs, unit-test hosts and while
// synchronisation is off.

#include "varek/services/accounts/SynchronizedAccountDescriptor.h"

#include <vector>

namespace varek::services {

class SynchronizedAccountDescriptorServicing {
public:
    virtual ~SynchronizedAccountDescriptorServicing() = default;

    // Publishes the descriptor under its version's key, removing the other
    // version and the account's tombstone.
    virtual void synchronizeAccountDescriptor(const SynchronizedAccountDescriptor& descriptor) = 0;
    // Removes both descriptor keys; writes no tombstone.
    virtual void removeAccountDescriptor(const model::Uuid& accountID) = 0;
    // Removes both descriptor keys and writes the account's tombstone.
    virtual void recordAccountDeletion(const model::Uuid& accountID) = 0;
    // The descriptors of accounts without a tombstone, in `precedes` order.
    virtual std::vector<SynchronizedAccountDescriptor> synchronizedAccountDescriptors() = 0;
};

} // namespace varek::services
