#include "varek/model/compose/ComposeSourceMaterialStore.h"

#include "varek/foundation/CancellationError.h"
#include "varek/foundation/MainExecutor.h"

#include <iterator>

namespace varek::model {

std::shared_ptr<ComposeSourceMaterialStore> ComposeSourceMaterialStore::create(std::chrono::milliseconds retention,
                                                                               WallClock wallClock) {
    return std::shared_ptr<ComposeSourceMaterialStore>(new ComposeSourceMaterialStore(retention, std::move(wallClock)));
}

ComposeSourceMaterialStore::ComposeSourceMaterialStore(std::chrono::milliseconds retention, WallClock wallClock)
    : retention_(retention), wallClock_(std::move(wallClock)) {}

ComposeSourceMaterialStore::~ComposeSourceMaterialStore() { removeAll(); }

void ComposeSourceMaterialStore::record(ComposeSourceMaterial material, const Uuid& requestID) {
    purgeExpired();
    // An empty body that is present is content; the flag alone is not.
    if (!material.textBody && !material.htmlBody && material.decryptedAttachments.empty()) {
        return;
    }
    cancelExpiryTask(requestID);
    if (auto existing = entries_.find(requestID); existing != entries_.end()) {
        wipe(existing->second);
        entries_.erase(existing);
    }
    entries_.emplace(requestID, Entry{wallClock_(), std::move(material)});

    const auto serial = nextSerial_++;
    auto task = foundation::spawnTask(foundation::MainExecutor::get(),
                                      runExpiry(weak_from_this(), requestID, serial, retention_));
    expiryTasks_.insert_or_assign(requestID, ExpiryTask{std::move(task), serial});
}

std::optional<ComposeSourceMaterial> ComposeSourceMaterialStore::material(const Uuid& requestID) {
    purgeExpired();
    cancelExpiryTask(requestID);
    auto found = entries_.find(requestID);
    if (found == entries_.end()) {
        return std::nullopt;
    }
    auto material = std::move(found->second.material);
    entries_.erase(found);
    return material;
}

void ComposeSourceMaterialStore::removeAll() {
    for (auto& [id, expiry] : expiryTasks_) {
        expiry.task.cancel();
    }
    expiryTasks_.clear();
    for (auto& [id, entry] : entries_) {
        wipe(entry);
    }
    entries_.clear();
}

void ComposeSourceMaterialStore::purgeExpired() {
    const auto cutoff = wallClock_() - std::chrono::duration_cast<std::chrono::microseconds>(retention_);
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.createdAt < cutoff) {
            cancelExpiryTask(it->first);
            wipe(it->second);
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
}

void ComposeSourceMaterialStore::cancelExpiryTask(const Uuid& requestID) {
    if (auto found = expiryTasks_.find(requestID); found != expiryTasks_.end()) {
        found->second.task.cancel();
        expiryTasks_.erase(found);
    }
}

void ComposeSourceMaterialStore::expire(const Uuid& requestID, std::uint64_t serial) {
    auto task = expiryTasks_.find(requestID);
    if (task == expiryTasks_.end() || task->second.serial != serial) {
        return;
    }
    expiryTasks_.erase(task);
    if (auto found = entries_.find(requestID); found != entries_.end()) {
        wipe(found->second);
        entries_.erase(found);
    }
}

void ComposeSourceMaterialStore::wipe(Entry& entry) {
    // The bodies are released without overwriting; only attachment bytes
    // are zeroed.
    for (auto& attachment : entry.material.decryptedAttachments) {
        attachment.wipeData();
    }
}

asio::awaitable<void> ComposeSourceMaterialStore::runExpiry(std::weak_ptr<ComposeSourceMaterialStore> store,
                                                            Uuid requestID, std::uint64_t serial,
                                                            std::chrono::milliseconds retention) {
    if (store.expired()) {
        co_return;
    }
    try {
        co_await foundation::sleepFor(retention);
    } catch (const foundation::CancellationError&) {
        co_return;
    }
    // Back on the main thread: the task runs on a strand of the main executor.
    if (auto alive = store.lock()) {
        alive->expire(requestID, serial);
    }
}

} // namespace varek::model
