#include "varek/model/security/KeyMappingStore.h"

#include "varek/foundation/Log.h"
#include "varek/foundation/UnicodeText.h"

namespace varek::model {

namespace {

auto logger() { return foundation::Log::category("key-mapping-store"); }

// Rolls back an acceptance the mapping refused; never leaves this file.
struct IdentityAcceptanceFailure {};

} // namespace

std::optional<KeyMapping> KeyMappingStore::fetchMapping(std::string_view address) {
    store::FetchRequest request(std::string(KeyMapping::entityName),
                                store::Predicate::equal("email", foundation::lowercased(address)));
    request.limit = 1;
    const auto rows = modelContext->fetch(request);
    if (rows.empty()) {
        return std::nullopt;
    }
    return KeyMapping(*rows.front());
}

std::optional<KeyMapping> KeyMappingStore::existingMapping(std::string_view address) {
    if (!modelContext) {
        return std::nullopt;
    }
    try {
        return fetchMapping(address);
    } catch (const std::exception& error) {
        logger()->error("Failed to find a key mapping: {}", foundation::Log::personal(error.what()));
        return std::nullopt;
    }
}

std::optional<KeyMapping> KeyMappingStore::mappingCreatingIfNeeded(std::string_view address) {
    if (!modelContext) {
        return std::nullopt;
    }
    try {
        if (auto mapping = fetchMapping(address)) {
            return mapping;
        }
    } catch (const std::exception& error) {
        logger()->error("Failed to find an existing key mapping: {}", foundation::Log::personal(error.what()));
        return std::nullopt;
    }
    return KeyMapping::insertNew(*modelContext, address);
}

std::vector<KeyMapping> KeyMappingStore::allMappings(std::string_view searchText) {
    std::vector<KeyMapping> found;
    if (!modelContext || searchText.empty()) {
        return found;
    }
    const auto text = foundation::lowercased(searchText);
    try {
        store::FetchRequest request(std::string(KeyMapping::entityName), std::nullopt, {{"updatedAt", false}});
        for (auto* object : modelContext->fetch(request)) {
            KeyMapping mapping(*object);
            const auto name = mapping.displayName();
            if (mapping.email().find(text) != std::string::npos ||
                (name && foundation::lowercased(*name).find(text) != std::string::npos)) {
                found.push_back(mapping);
            }
        }
    } catch (const std::exception& error) {
        logger()->error("Failed to search key mappings: {}", foundation::Log::personal(error.what()));
        return {};
    }
    return found;
}

IdentityObservationResult KeyMappingStore::recordPGPKey(std::string_view address, std::string_view fingerprint,
                                                        std::string_view source,
                                                        std::optional<std::string> displayName) {
    auto mapping = mappingCreatingIfNeeded(address);
    if (!mapping) {
        return identity_observation::StorageUnavailable{};
    }
    auto result = mapping->observePGPIdentity(fingerprint, source, store::now());
    if (displayName) {
        mapping->setDisplayName(std::move(displayName));
    }
    saveIfChanged("recording a PGP key");
    if (std::holds_alternative<identity_observation::ChangePending>(result)) {
        logger()->error("PGP identity change is awaiting confirmation for {}", foundation::Log::personal(address));
    }
    return result;
}

void KeyMappingStore::saveIfChanged(std::string_view operation) {
    if (!modelContext || !modelContext->hasChanges()) {
        return;
    }
    try {
        saveContext(*modelContext);
    } catch (const std::exception& error) {
        logger()->error("Failed {}: {}", operation, foundation::Log::personal(error.what()));
    }
}

template <typename Accept>
bool KeyMappingStore::acceptTransactionally(std::string_view address, std::string_view operation, Accept accept) {
    if (!modelContext) {
        return false;
    }
    auto mapping = existingMapping(address);
    if (!mapping) {
        return false;
    }
    try {
        store::saveTransactionally(
            *modelContext,
            [&] {
                if (!accept(*mapping, store::now())) {
                    throw IdentityAcceptanceFailure{};
                }
            },
            saveContext);
        return true;
    } catch (const IdentityAcceptanceFailure&) {
        return false;
    } catch (const std::exception& error) {
        logger()->error("Failed {}: {}", operation, foundation::Log::personal(error.what()));
        return false;
    }
}

bool KeyMappingStore::acceptPGPIdentity(std::string_view address, std::string_view operation,
                                        std::string_view fingerprint, std::optional<std::string> notes) {
    return acceptTransactionally(address, operation, [&](KeyMapping& mapping, store::Date now) {
        return mapping.acceptPendingPGPIdentity(fingerprint, notes, now);
    });
}

bool KeyMappingStore::acceptSMIMEIdentity(std::string_view address, std::string_view operation, std::string_view sha256,
                                          std::optional<std::string> notes) {
    return acceptTransactionally(address, operation, [&](KeyMapping& mapping, store::Date now) {
        return mapping.acceptPendingSMIMEIdentity(sha256, notes, now);
    });
}

} // namespace varek::model
