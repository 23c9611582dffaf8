#include "varek/services/accounts/SynchronizableSecretsController.h"

#include "varek/services/accounts/KeychainSynchronizationError.h"

#include <vector>

namespace varek::services {

SynchronizableSecretsController::SynchronizableSecretsController(
    std::shared_ptr<SynchronizableSecretStoring> store,
    std::shared_ptr<KeychainSynchronizationPreferenceStoring> preferences)
    : store_(std::move(store)), preferences_(std::move(preferences)) {}

bool SynchronizableSecretsController::isEnabled() {
    const std::lock_guard guard(lock_);
    return preferences_->isEnabled();
}

std::map<std::string, SecretBytes> SynchronizableSecretsController::allItems() {
    const std::lock_guard guard(lock_);
    if (!preferences_->isEnabled()) {
        return {};
    }
    return store_->allItems();
}

std::optional<SecretBytes> SynchronizableSecretsController::readSecret(const std::string& key) {
    const std::lock_guard guard(lock_);
    if (!preferences_->isEnabled()) {
        return std::nullopt;
    }
    return store_->read(key);
}

void SynchronizableSecretsController::writeSecret(const SecretBytes& data, const std::string& key) {
    const std::lock_guard guard(lock_);
    if (preferences_->isEnabled()) {
        writeVerified(data, key);
    }
}

void SynchronizableSecretsController::removeSecret(const std::string& key) {
    const std::lock_guard guard(lock_);
    if (preferences_->isEnabled()) {
        store_->remove(key);
    }
}

void SynchronizableSecretsController::writeVerified(const SecretBytes& data, const std::string& key) {
    store_->write(data, key);
    const auto readBack = store_->read(key);
    // Another device may have changed the item between the write and here.
    if (!readBack || *readBack != data) {
        throw SynchronizableSecretControllerError();
    }
}

SynchronizableSecretsController::Snapshot SynchronizableSecretsController::snapshot(const std::set<std::string>& keys) {
    Snapshot taken;
    for (const auto& key : keys) {
        taken[key] = store_->read(key);
    }
    return taken;
}

std::exception_ptr SynchronizableSecretsController::rollback(const std::vector<std::string>& touched,
                                                             const Snapshot& snapshot) {
    std::exception_ptr first;
    for (auto key = touched.rbegin(); key != touched.rend(); ++key) {
        try {
            const auto& previous = snapshot.at(*key);
            if (previous) {
                writeVerified(*previous, *key);
            } else {
                store_->remove(*key);
            }
        } catch (...) {
            if (!first) {
                first = std::current_exception();
            }
        }
    }
    return first;
}

void SynchronizableSecretsController::applyInOrder(const std::vector<Step>& steps, const std::string& message) {
    std::set<std::string> keys;
    for (const auto& [key, mutation] : steps) {
        keys.insert(key);
    }
    const auto before = snapshot(keys);
    std::vector<std::string> touched;
    try {
        for (const auto& [key, mutation] : steps) {
            touched.push_back(key);
            if (mutation.data) {
                writeVerified(*mutation.data, key);
            } else {
                store_->remove(key);
            }
        }
    } catch (...) {
        const auto failure = std::current_exception();
        throw KeychainSynchronizationError::operationFailed(message, failure, rollback(touched, before));
    }
}

void SynchronizableSecretsController::apply(const SynchronizableSecretChangeSet& changes, const std::string& message) {
    if (preferences_->isEnabled()) {
        applyInOrder(std::vector<Step>(changes.begin(), changes.end()), message);
    }
}

void SynchronizableSecretsController::enable(const std::map<std::string, SecretBytes>& items,
                                             std::set<std::string> keysToRemove) {
    // Every write first, then the removals, each group in ascending key order.
    std::vector<Step> steps;
    for (const auto& [key, data] : items) {
        keysToRemove.erase(key);
        steps.emplace_back(key, SynchronizableSecretMutation::set(data));
    }
    for (const auto& key : keysToRemove) {
        steps.emplace_back(key, SynchronizableSecretMutation::remove());
    }
    applyInOrder(steps, synchronizationMessage::enable());
    preferences_->setEnabled(true);
}

std::exception_ptr SynchronizableSecretsController::restore(const std::map<std::string, SecretBytes>& items) {
    std::exception_ptr first;
    for (const auto& [key, data] : items) {
        try {
            writeVerified(data, key);
        } catch (...) {
            if (!first) {
                first = std::current_exception();
            }
        }
    }
    return first;
}

} // namespace varek::services
