#pragma once

#include "varek/store/SecureLocalFileStore.h"

#include <optional>

namespace varek::model {

// The local file key for one run of sealing or opening: read from the
// keychain on first use only (a legacy row that needs no key never touches
// the keychain), then kept for the rest of the run. Or a key the caller has.
class LazyLocalFileKey {
public:
    LazyLocalFileKey() = default;
    explicit LazyLocalFileKey(store::Bytes key) : key_(std::move(key)) {}

    // Throws the keychain's failure; a later call tries again.
    const store::Bytes& get() {
        if (!key_) {
            key_ = store::SecureLocalFileStore::loadOrCreateKey();
        }
        return *key_;
    }

private:
    std::optional<store::Bytes> key_;
};

} // namespace varek::model
