#include "varek/services/sync/SyncModel.h"

#include "varek/foundation/Localization.h"
#include "varek/services/imap/IMAPService.h"

namespace varek::services {

namespace {

// Stored as signed 64-bit numbers; anything outside 32 bits was never a UID.
std::optional<std::uint32_t> storedUID(std::optional<std::int64_t> value) {
    if (!value || *value < 0 || *value > 0xFFFF'FFFFll) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

} // namespace

MailboxSyncTarget MailboxSyncTarget::fromMailbox(const model::Mailbox& mailbox, const store::Uuid& accountId) {
    return MailboxSyncTarget{accountId,
                             mailbox.path(),
                             mailbox.name(),
                             storedUID(mailbox.uidValidity()),
                             storedUID(mailbox.uidNext()),
                             storedUID(mailbox.backfillUpperUID()),
                             mailbox.serverName()};
}

SyncPersistenceFailure::SyncPersistenceFailure(std::string reason, std::exception_ptr underlyingError)
    : std::runtime_error(foundation::Localization::text(
          "sync.error.persistence_failed",
          "Varek received mail, but could not save it locally. No notification was issued.")),
      reason(std::move(reason)), underlyingError(std::move(underlyingError)) {}

bool isSyncPersistenceFailure(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const SyncPersistenceFailure&) {
        return true;
    } catch (...) {
        return false;
    }
}

asio::awaitable<IMAPMailboxInfo> IMAPMailboxSyncService::selectMailbox(IMAPMailboxAddress path) {
    co_return co_await service_->selectMailbox(std::move(path));
}

asio::awaitable<std::vector<IMAPMessageHeader>>
IMAPMailboxSyncService::fetchRecentHeaders(IMAPMailboxAddress path, IMAPMailboxInfo info, std::int64_t limit) {
    co_return co_await service_->fetchRecentHeaders(std::move(path), std::move(info), limit);
}

asio::awaitable<std::vector<IMAPMessageHeader>>
IMAPMailboxSyncService::fetchHeadersInUIDRange(IMAPMailboxAddress path, std::uint32_t lowerUID, std::uint32_t upperUID) {
    co_return co_await service_->fetchHeadersInUIDRange(std::move(path), lowerUID, upperUID);
}

asio::awaitable<std::set<std::uint32_t>> IMAPMailboxSyncService::searchAllUIDs(IMAPMailboxAddress path) {
    co_return co_await service_->searchAllUIDs(std::move(path));
}

asio::awaitable<std::vector<IMAPMailboxInfo>> IMAPMailboxSyncService::listMailboxes() {
    co_return co_await service_->listMailboxes();
}

asio::awaitable<bool> IMAPMailboxSyncService::refreshCapabilities() {
    co_return co_await service_->refreshCapabilities();
}

asio::awaitable<void> IMAPMailboxSyncService::disconnect() { co_await service_->disconnect(); }

} // namespace varek::services
