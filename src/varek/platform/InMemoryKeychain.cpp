#include "varek/platform/InMemoryKeychain.h"

namespace varek::platform {

void InMemoryKeychain::check() const {
    if (failure_) {
        throw KeychainError(*failure_, "The in-memory keychain was set to fail.");
    }
}

std::optional<Keychain::Bytes> InMemoryKeychain::read(const KeychainItem& item) {
    const std::lock_guard guard(lock_);
    check();
    const auto found = items_.find(item.qualifiedAccount());
    return found == items_.end() ? std::nullopt : std::optional<Bytes>(found->second);
}

bool InMemoryKeychain::add(const KeychainItem& item, const Bytes& value, const std::string&) {
    const std::lock_guard guard(lock_);
    check();
    return items_.emplace(item.qualifiedAccount(), value).second;
}

void InMemoryKeychain::set(const KeychainItem& item, const Bytes& value, const std::string&) {
    const std::lock_guard guard(lock_);
    check();
    items_[item.qualifiedAccount()] = value;
}

bool InMemoryKeychain::remove(const KeychainItem& item) {
    const std::lock_guard guard(lock_);
    check();
    return items_.erase(item.qualifiedAccount()) > 0;
}

std::map<std::string, Keychain::Bytes> InMemoryKeychain::allItems() {
    const std::lock_guard guard(lock_);
    check();
    return items_;
}

void InMemoryKeychain::setFailure(std::optional<KeychainError::Case> failure) {
    const std::lock_guard guard(lock_);
    failure_ = failure;
}

} // namespace varek::platform
