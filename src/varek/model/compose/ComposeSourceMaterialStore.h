#pragma once
// Decrypted content of a message shown in the reader, on its way to the
// compose window of a reply or forward. It stays in memory only, is handed
// out once per compose request, and what nobody takes is wiped after the
// retention time.

#include "varek/foundation/Task.h"
#include "varek/model/compose/ComposeValueTypes.h"
#include "varek/model/entities/ReferenceDate.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace varek::model {

struct ComposeSourceMaterial {
    std::optional<std::string> textBody;
    std::optional<std::string> htmlBody;
    std::vector<PendingAttachment> decryptedAttachments;
    bool usesDecryptedContent = false;
};

// Confined to the main thread, like its expiry tasks, so it needs no lock.
// Every operation returns at once and cannot fail.
class ComposeSourceMaterialStore : public std::enable_shared_from_this<ComposeSourceMaterialStore> {
public:
    static constexpr std::chrono::seconds defaultRetention{600};

    using WallClock = std::function<Timestamp()>;

    // A store (the application's composition root makes the one it uses),
    // on the main executor: `retention` bounds both the expiry task's
    // sleep and the wall-clock age at which a purge drops an entry.
    static std::shared_ptr<ComposeSourceMaterialStore> create(std::chrono::milliseconds retention = defaultRetention,
                                                              WallClock wallClock = currentTimestamp);

    ~ComposeSourceMaterialStore();
    ComposeSourceMaterialStore(const ComposeSourceMaterialStore&) = delete;
    ComposeSourceMaterialStore& operator=(const ComposeSourceMaterialStore&) = delete;

    // Material without any body or attachment is not stored, and leaves what
    // is already recorded under `requestID`.
    void record(ComposeSourceMaterial material, const Uuid& requestID);

    // Hands the material out, unwiped, and forgets it: a second call for the
    // same request finds nothing.
    std::optional<ComposeSourceMaterial> material(const Uuid& requestID);

    // Removes and wipes everything; called whenever decrypted content is
    // cleared, for one message or all.
    void removeAll();

    std::size_t entryCount() const { return entries_.size(); }
    std::size_t expiryTaskCount() const { return expiryTasks_.size(); }

private:
    struct Entry {
        Timestamp createdAt;
        ComposeSourceMaterial material;
    };
    // The serial tells a task's own expiry apart from one that a later
    // record of the same id has replaced: a task whose timer fired just
    // before it was cancelled still must not touch the new entry.
    struct ExpiryTask {
        foundation::Task<void> task;
        std::uint64_t serial = 0;
    };

    ComposeSourceMaterialStore(std::chrono::milliseconds retention, WallClock wallClock);

    void purgeExpired();
    void cancelExpiryTask(const Uuid& requestID);
    void expire(const Uuid& requestID, std::uint64_t serial);
    static void wipe(Entry& entry);
    static asio::awaitable<void> runExpiry(std::weak_ptr<ComposeSourceMaterialStore> store, Uuid requestID,
                                           std::uint64_t serial, std::chrono::milliseconds retention);

    std::chrono::milliseconds retention_;
    WallClock wallClock_;
    std::unordered_map<Uuid, Entry> entries_;
    std::unordered_map<Uuid, ExpiryTask> expiryTasks_;
    std::uint64_t nextSerial_ = 1;
};

} // namespace varek::model
