#pragma once
// The values that carry one mailbox through a sync: what is known locally
// (target), how much to fetch (mode), what the fetch produced (payload) and
// what the apply wrote (result), plus the errors of the sync machinery and
// the two interfaces through which the engine reaches IMAP connections.
#include "varek/foundation/Async.h"
#include "varek/model/entities/EmailAccountSnapshot.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/model/entities/Message.h"
#include "varek/services/imap/IMAPValues.h"
#include "varek/store/Value.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace varek::services {

class IMAPService;

enum class SyncMode { full, quick };

struct UIDRange {
    std::int64_t lower = 0;
    std::int64_t upper = 0;
    bool operator==(const UIDRange&) const = default;
};

class MailboxSyncMode {
public:
    struct Recent {
        std::int64_t limit = 0;
        bool operator==(const Recent&) const = default;
    };
    struct Delta {
        std::uint32_t fromUID = 0;
        bool operator==(const Delta&) const = default;
    };
    struct Uid {
        std::uint32_t uid = 0;
        bool operator==(const Uid&) const = default;
    };
    struct Full {
        bool operator==(const Full&) const = default;
    };
    using Value = std::variant<Recent, Delta, Uid, Full>;

    static MailboxSyncMode recent(std::int64_t limit) { return MailboxSyncMode(Recent{limit}); }
    static MailboxSyncMode delta(std::uint32_t fromUID) { return MailboxSyncMode(Delta{fromUID}); }
    static MailboxSyncMode uid(std::uint32_t uid) { return MailboxSyncMode(Uid{uid}); }
    static MailboxSyncMode full() { return MailboxSyncMode(Full{}); }

    const Value& value() const { return value_; }
    bool isFull() const { return std::holds_alternative<Full>(value_); }
    bool operator==(const MailboxSyncMode&) const = default;

private:
    explicit MailboxSyncMode(Value value) : value_(value) {}
    Value value_;
};

struct MailboxSyncTarget {
    store::Uuid accountId;
    std::string mailboxPath;
    std::string mailboxName;
    std::optional<std::uint32_t> knownUIDValidity;
    std::optional<std::uint32_t> knownUIDNext;
    // 0: the older history is completely loaded; absent: no backfill state yet.
    std::optional<std::uint32_t> backfillUpperUID;
    // The server's exact name of the mailbox, when the row keeps one.
    std::optional<std::string> mailboxServerName;

    // From a stored row whose account is `accountId`.
    static MailboxSyncTarget fromMailbox(const model::Mailbox& mailbox, const store::Uuid& accountId);
    IMAPMailboxAddress address() const { return {mailboxPath, mailboxServerName}; }
    bool operator==(const MailboxSyncTarget&) const = default;
};

class MailboxSyncFailure : public std::runtime_error {
public:
    MailboxSyncFailure(std::string mailboxPath, std::string errorDescription)
        : std::runtime_error(errorDescription), mailboxPath(std::move(mailboxPath)),
          errorDescription(std::move(errorDescription)) {}
    std::string mailboxPath;
    std::string errorDescription;
};

struct MailboxSyncPayload {
    store::Uuid accountId;
    std::string mailboxPath;
    std::optional<std::string> mailboxServerName;
    IMAPMailboxInfo status;
    // One per UID, ascending.
    std::vector<IMAPMessageHeader> headers;
    MailboxSyncMode mode = MailboxSyncMode::full();
    bool isPartial = true;
    std::vector<UIDRange> fetchedUIDRanges;
    std::optional<std::uint32_t> nextIncrementalUID;
    std::optional<std::uint32_t> nextBackfillUpperUID;
};

enum class MailboxSyncPersistenceDisposition { alreadyCommitted, contextPending };

struct AutocryptHeaderInput {
    std::string headerValue;
    std::string senderEmail;
    bool operator==(const AutocryptHeaderInput&) const = default;
};

// Objects of the engine's main context.
struct MailboxSyncApplyResult {
    model::Mailbox mailbox;
    std::vector<model::Message> newMessages;
    std::vector<AutocryptHeaderInput> autocryptInputs;
    std::vector<store::Uuid> removedMessageIDs;
    MailboxSyncPersistenceDisposition persistenceDisposition = MailboxSyncPersistenceDisposition::contextPending;
};

struct MailboxSyncApplyMetrics {
    bool usedPrivateContext = false;
    std::int64_t fetchRequestCount = 0;
    std::int64_t fetchedRowCount = 0;
    std::int64_t candidateMessageCount = 0;
    bool operator==(const MailboxSyncApplyMetrics&) const = default;
};

struct MailboxDeletionMetrics {
    bool usedPrivateContext = false;
    std::int64_t scannedMessageCount = 0;
    std::int64_t deletedMessageCount = 0;
    std::int64_t committedPageCount = 0;
    std::int64_t maximumFetchedPageSize = 0;
    bool operator==(const MailboxDeletionMetrics&) const = default;
};

// A store write of the sync machinery failed. The user sees one text
// whatever the operation; `reason` is for the log.
class SyncPersistenceFailure : public std::runtime_error {
public:
    SyncPersistenceFailure(std::string reason, std::exception_ptr underlyingError);
    std::string reason;
    std::exception_ptr underlyingError;
};

// Whether `error` is a SyncPersistenceFailure: the store cannot be written,
// and a run that meets one stops at once.
bool isSyncPersistenceFailure(const std::exception_ptr& error);

class MailboxSyncApplyDeferralError : public std::runtime_error {
public:
    enum class Case { unsavedViewContextChanges };
    MailboxSyncApplyDeferralError()
        : std::runtime_error("Mailbox synchronization was deferred while local edits are pending.") {}
    Case kind() const { return Case::unsavedViewContextChanges; }
};

class SyncApplyTransactionError : public std::runtime_error {
public:
    enum class Case { missingDidSaveObjectIDs, concurrentViewContextSave };
    explicit SyncApplyTransactionError(Case kind) : std::runtime_error("sync apply transaction"), kind_(kind) {}
    Case kind() const { return kind_; }

private:
    Case kind_;
};

// One IMAP connection as the sync engine uses it.
class MailboxSyncServicing {
public:
    virtual ~MailboxSyncServicing() = default;
    virtual asio::awaitable<IMAPMailboxInfo> selectMailbox(IMAPMailboxAddress path) = 0;
    virtual asio::awaitable<std::vector<IMAPMessageHeader>> fetchRecentHeaders(IMAPMailboxAddress path, IMAPMailboxInfo info,
                                                                               std::int64_t limit) = 0;
    virtual asio::awaitable<std::vector<IMAPMessageHeader>>
    fetchHeadersInUIDRange(IMAPMailboxAddress path, std::uint32_t lowerUID, std::uint32_t upperUID) = 0;
    virtual asio::awaitable<std::set<std::uint32_t>> searchAllUIDs(IMAPMailboxAddress path) = 0;
    virtual asio::awaitable<std::vector<IMAPMailboxInfo>> listMailboxes() = 0;
    virtual asio::awaitable<bool> refreshCapabilities() = 0;
    virtual asio::awaitable<void> disconnect() = 0;
};

// The connection service seen through the sync's interface.
class IMAPMailboxSyncService final : public MailboxSyncServicing {
public:
    explicit IMAPMailboxSyncService(std::shared_ptr<IMAPService> service) : service_(std::move(service)) {}
    const std::shared_ptr<IMAPService>& service() const { return service_; }

    asio::awaitable<IMAPMailboxInfo> selectMailbox(IMAPMailboxAddress path) override;
    asio::awaitable<std::vector<IMAPMessageHeader>> fetchRecentHeaders(IMAPMailboxAddress path, IMAPMailboxInfo info,
                                                                       std::int64_t limit) override;
    asio::awaitable<std::vector<IMAPMessageHeader>> fetchHeadersInUIDRange(IMAPMailboxAddress path, std::uint32_t lowerUID,
                                                                           std::uint32_t upperUID) override;
    asio::awaitable<std::set<std::uint32_t>> searchAllUIDs(IMAPMailboxAddress path) override;
    asio::awaitable<std::vector<IMAPMailboxInfo>> listMailboxes() override;
    asio::awaitable<bool> refreshCapabilities() override;
    asio::awaitable<void> disconnect() override;

private:
    std::shared_ptr<IMAPService> service_;
};

class SyncConnectionPooling {
public:
    virtual ~SyncConnectionPooling() = default;
    virtual asio::awaitable<std::shared_ptr<MailboxSyncServicing>>
    cachedConnection(model::EmailAccountSnapshot account) = 0;
    virtual asio::awaitable<std::shared_ptr<MailboxSyncServicing>>
    transientConnection(model::EmailAccountSnapshot account) = 0;
};

} // namespace varek::services
