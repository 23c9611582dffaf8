#pragma once
// The keychain on the freedesktop Secret Service (GNOME Keyring, KWallet)
// through libsecret. Items are stored in the default collection with the
// attributes "service" and "account" of the schema "com.tl7-kobalt.varek.Item".
// There is no fallback: without a Secret Service every call reports
// `unavailable`.

#include "varek/platform/Keychain.h"

namespace varek::platform {

class SecretServiceKeychain : public Keychain {
public:
    explicit SecretServiceKeychain(std::string service = "com.tl7-kobalt.varek");

    std::optional<Bytes> read(const KeychainItem& item) override;
    bool add(const KeychainItem& item, const Bytes& value, const std::string& label) override;
    void set(const KeychainItem& item, const Bytes& value, const std::string& label) override;
    bool remove(const KeychainItem& item) override;

private:
    std::string service_;
};

} // namespace varek::platform
