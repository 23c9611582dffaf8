#pragma once
// The keychain on the freedesktop Secret Service (GNOME Keyring, KWallet)
// through libsecret. Items carry the attributes "service" and "account" of
// the schema "com.tl7-kobalt.varek.Item". There is no fallback: without a
// Secret Service every call reports `unavailable`.
//
// Items live either in the default collection or in a dedicated collection
// of the application, found by its label. A dedicated collection is created
// on the first write that needs it (the Secret Service may ask the user for
// its password); while it does not exist it holds no items.

#include "varek/platform/Keychain.h"

#include <optional>

namespace varek::platform {

class SecretServiceKeychain : public Keychain {
public:
    explicit SecretServiceKeychain(std::string service = "com.tl7-kobalt.varek",
                                   std::optional<std::string> collectionLabel = std::nullopt);

    std::optional<Bytes> read(const KeychainItem& item) override;
    bool add(const KeychainItem& item, const Bytes& value, const std::string& label) override;
    void set(const KeychainItem& item, const Bytes& value, const std::string& label) override;
    bool remove(const KeychainItem& item) override;
    std::map<std::string, Bytes> allItems() override;

private:
    std::string service_;
    std::optional<std::string> collectionLabel_;
};

} // namespace varek::platform
