#pragma once
// The harvesting of keys from incoming mail as the application's services
// hand it out; its operations come with the key discovery itself.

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
    // The application's composition root makes the one instance it uses,
    // over its one key mapping store.

    explicit KeyHarvestingService(model::KeyMappingStoring& keyMappingStore) : keyMappingStore(keyMappingStore) {}

    model::KeyMappingStoring& keyMappingStore;
};

} // namespace varek::crypto
