#pragma once
// Secret items of the application, behind an interface so that callers can
// be tested with an in-memory keychain. Every call blocks (D-Bus round trips)
// and must run off the main thread, for instance through BlockingPool.
//
// A read tells three outcomes apart: the item's bytes; "absent", only when
// the keyring is reachable and unlocked and holds no such item; or a
// KeychainError (locked, unavailable, failed). A caller may create a missing
// key only on "absent", never after an error, or it would orphan whatever the
// existing key sealed.

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace varek::platform {

class KeychainError : public std::runtime_error {
public:
    enum class Case {
        locked,      // the keyring (or the item) is locked and could not be unlocked without the user
        unavailable, // no Secret Service, or no default keyring
        failed,      // the service refused or failed the call
    };
    KeychainError(Case kind, std::string message) : std::runtime_error(std::move(message)), case_(kind) {}
    Case kind() const { return case_; }

private:
    Case case_;
};

// Names one item: the service name is the keychain's; `kind` keeps the
// families of items apart ("" for the local file key, which the sealed store
// addresses by its account alone).
struct KeychainItem {
    std::string kind;
    std::string account;

    std::string qualifiedAccount() const { return kind.empty() ? account : kind + ":" + account; }
};

class Keychain {
public:
    using Bytes = std::vector<std::uint8_t>;
    virtual ~Keychain() = default;

    virtual std::optional<Bytes> read(const KeychainItem& item) = 0;
    // Adds the item; false (and nothing written) when it already exists.
    virtual bool add(const KeychainItem& item, const Bytes& value, const std::string& label) = 0;
    // Adds or replaces the item.
    virtual void set(const KeychainItem& item, const Bytes& value, const std::string& label) = 0;
    // True when an item was removed.
    virtual bool remove(const KeychainItem& item) = 0;
    // Every item of the keychain's service, by qualified account. A listing
    // that cannot be complete (a locked item, one without an account) fails
    // as a whole. A keychain that cannot list fails every listing.
    virtual std::map<std::string, Bytes> allItems() {
        throw KeychainError(KeychainError::Case::failed, "This keychain cannot list its items.");
    }
};

} // namespace varek::platform
