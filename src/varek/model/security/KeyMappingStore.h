#pragma once
// Fetches, creates, searches and saves key mappings (main thread only).
// While no context is assigned every operation gives its empty result and
// touches nothing. The mappings it returns belong to the context assigned
// last.

#include "varek/model/security/KeyMapping.h"
#include "varek/store/TransactionalMutation.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varek::model {

// What callers of the key mapping store use; lets them take a stand-in.
class KeyMappingStoring {
public:
    virtual ~KeyMappingStoring() = default;
    virtual std::optional<KeyMapping> existingMapping(std::string_view address) = 0;
    virtual std::optional<KeyMapping> mappingCreatingIfNeeded(std::string_view address) = 0;
    virtual std::vector<KeyMapping> allMappings(std::string_view searchText) = 0;
    virtual IdentityObservationResult recordPGPKey(std::string_view address, std::string_view fingerprint,
                                                   std::string_view source, std::optional<std::string> displayName) = 0;
    virtual void saveIfChanged(std::string_view operation) = 0;
    virtual bool acceptPGPIdentity(std::string_view address, std::string_view operation, std::string_view fingerprint,
                                   std::optional<std::string> notes) = 0;
    virtual bool acceptSMIMEIdentity(std::string_view address, std::string_view operation, std::string_view sha256,
                                     std::optional<std::string> notes) = 0;
};

class KeyMappingStore final : public KeyMappingStoring {
public:
    std::shared_ptr<store::ObjectContext> modelContext;
    store::ContextSaver saveContext = store::defaultContextSaver;

    // By the lower-cased address; a failed fetch is logged and gives none
    // (and creates none).
    std::optional<KeyMapping> existingMapping(std::string_view address) override;
    std::optional<KeyMapping> mappingCreatingIfNeeded(std::string_view address) override;
    // Newest first, by address or (lower-cased) name; an empty text finds
    // nothing.
    std::vector<KeyMapping> allMappings(std::string_view searchText) override;
    // Observes the key now, records the name whatever the outcome, and saves
    // (an invalid fingerprint still saves a new mapping and its name).
    IdentityObservationResult recordPGPKey(std::string_view address, std::string_view fingerprint,
                                           std::string_view source, std::optional<std::string> displayName) override;
    // Saves pending changes; a failure is logged and the changes stay.
    void saveIfChanged(std::string_view operation) override;
    // Accepts the identity of an existing mapping in one all-or-nothing
    // save; false (rolled back) when refused or the save fails.
    bool acceptPGPIdentity(std::string_view address, std::string_view operation, std::string_view fingerprint,
                           std::optional<std::string> notes) override;
    bool acceptSMIMEIdentity(std::string_view address, std::string_view operation, std::string_view sha256,
                             std::optional<std::string> notes) override;

private:
    // Throws the fetch error.
    std::optional<KeyMapping> fetchMapping(std::string_view address);
    template <typename Accept>
    bool acceptTransactionally(std::string_view address, std::string_view operation, Accept accept);
};

} // namespace varek::model
