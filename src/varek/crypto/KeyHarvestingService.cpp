#include "varek/crypto/KeyHarvestingService.h"

namespace varek::crypto {

KeyHarvestingService& KeyHarvestingService::shared() {
    static auto* instance = new KeyHarvestingService(model::KeyMappingStore::shared());
    return *instance;
}

} // namespace varek::crypto
