#pragma once
// A keychain held in memory, for unit tests of callers. Each state of the
// real keyring can be imposed: locked or unavailable reads and writes fail as
// the Secret Service's would.

#include "varek/platform/Keychain.h"

#include <map>
#include <mutex>

namespace varek::platform {

class InMemoryKeychain : public Keychain {
public:
    std::optional<Bytes> read(const KeychainItem& item) override;
    bool add(const KeychainItem& item, const Bytes& value, const std::string& label) override;
    void set(const KeychainItem& item, const Bytes& value, const std::string& label) override;
    bool remove(const KeychainItem& item) override;
    std::map<std::string, Bytes> allItems() override;

    // When set, every call throws KeychainError of this case.
    void setFailure(std::optional<KeychainError::Case> failure);

private:
    void check() const;
    mutable std::mutex lock_;
    std::map<std::string, Bytes> items_;
    std::optional<KeychainError::Case> failure_;
};

} // namespace varek::platform
