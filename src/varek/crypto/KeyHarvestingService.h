#pragma once
// The harvesting of keys from incoming mail as the application environment
// hands it out; its operations come with the key discovery itself.

#include "varek/model/security/KeyMappingStore.h"

namespace varek::crypto {

class KeyHarvestingServicing {
public:
    virtual ~KeyHarvestingServicing() = default;

protected:
    KeyHarvestingServicing() = default;
    KeyHarvestingServicing(const KeyHarvestingServicing&) = default;
    KeyHarvestingServicing& operator=(const KeyHarvestingServicing&) = default;
};

class KeyHarvestingService final : public KeyHarvestingServicing {
public:
    // The one instance of the process, made on first use over
    // KeyMappingStore::shared(); it lives until the process ends.
    static KeyHarvestingService& shared();

    explicit KeyHarvestingService(model::KeyMappingStoring& keyMappingStore) : keyMappingStore(keyMappingStore) {}

    model::KeyMappingStoring& keyMappingStore;
};

} // namespace varek::crypto
