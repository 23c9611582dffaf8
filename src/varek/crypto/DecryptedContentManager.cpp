#include "varek/crypto/DecryptedContentManager.h"

namespace varek::crypto {

DecryptedContentManager& DecryptedContentManager::shared() {
    static auto* instance = new DecryptedContentManager();
    return *instance;
}

} // namespace varek::crypto
