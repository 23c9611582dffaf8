#pragma once
// The user's choices about senders (blocked, moved to Junk, VIP, VIP
// notifying through a muted account) and threads (muted), kept as one row per
// sender address and per account thread, the VIP smart folder kept in step
// with the VIP senders, and the answers the runtime, sync and the reader ask
// of them. Confined to the thread of its context (the main thread for the
// runtime's service); store errors pass through unchanged.

#include "varek/model/entities/Message.h"
#include "varek/model/entities/SenderPreference.h"
#include "varek/model/entities/ThreadPreference.h"
#include "varek/store/TransactionalMutation.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace varek::services {

using store::Uuid;

struct SenderThreadPreferenceSnapshot {
    std::optional<std::string> normalizedSender; // none when the sender text is not address-like
    bool isSenderBlocked = false;
    bool moveBlockedToJunk = false;
    bool isVIP = false;
    bool vipOverridesAccountMute = false;
    bool isThreadMuted = false;

    bool operator==(const SenderThreadPreferenceSnapshot&) const = default;
};

struct ThreadScope {
    Uuid accountID;
    std::string threadIdentifier; // the base thread key, trimmed and lower-cased

    bool operator==(const ThreadScope&) const = default;
};

struct NotifiableMessages {
    std::vector<model::Message> messages; // in input order
    bool vipOverrodeAccountMute = false;  // the account was muted and some message passed
};

// What the mail runtime asks of the preferences.
class SenderThreadPreferenceEvaluating {
public:
    virtual ~SenderThreadPreferenceEvaluating() = default;
    virtual NotifiableMessages notifiableMessages(const std::vector<model::Message>& messages, bool accountMuted) = 0;
    virtual std::set<std::string> junkMovingBlockedSenders() = 0;
    virtual SenderThreadPreferenceSnapshot preferenceSnapshot(const model::Message& message) = 0;
};

class SenderThreadPreferenceService : public SenderThreadPreferenceEvaluating {
public:
    using Clock = std::function<store::Date()>;

    // `now` stamps the rows; `saver` is the save step of the three changing
    // operations (the context's own save unless a caller needs another).
    SenderThreadPreferenceService(store::ObjectContext& modelContext, Clock now,
                                  store::ContextSaver saver = store::defaultContextSaver);

    static const Uuid& vipSmartFolderID();
    // The address inside the last "<…>" (or the whole text), trimmed,
    // composed and lower-cased; none unless it looks like an address.
    static std::optional<std::string> normalizedSenderAddress(std::string_view sender);
    // None without a mailbox with an account, or for an empty key.
    static std::optional<ThreadScope> threadScope(const model::Message& message);

    // Neither saves.
    std::optional<model::SenderPreference> senderPreference(const std::string& normalizedAddress,
                                                            bool createIfMissing);
    std::optional<model::ThreadPreference> threadPreference(const Uuid& accountID, const std::string& threadIdentifier,
                                                            bool createIfMissing);

    SenderThreadPreferenceSnapshot preferenceSnapshot(const model::Message& message) override;
    // A block or a thread mute is never overridden; a muted account lets
    // through only VIPs whose override is on.
    NotifiableMessages notifiableMessages(const std::vector<model::Message>& messages, bool accountMuted) override;
    std::set<std::string> junkMovingBlockedSenders() override;

    // Unsaved, for the caller's transaction.
    void deleteThreadPreferences(const Uuid& accountID);
    void syncVIPSmartFolder();

    // Each one transaction: saved on success, every change undone on failure.
    SenderThreadPreferenceSnapshot setThreadMuted(bool muted, const model::Message& message);
    SenderThreadPreferenceSnapshot setSenderBlocked(const std::string& normalizedAddress, bool blocked,
                                                    bool moveToJunk);
    SenderThreadPreferenceSnapshot setSenderVIP(const std::string& normalizedAddress, bool vip,
                                                bool overridesAccountMute);

private:
    // The sender's flags as stored (all off without a row), thread not muted.
    SenderThreadPreferenceSnapshot senderSnapshot(const std::string& normalizedAddress);
    SenderThreadPreferenceSnapshot changeSender(const std::string& address, bool create,
                                                const std::function<void(model::SenderPreference&)>& apply,
                                                bool syncsVIPFolder);

    store::ObjectContext& context_;
    Clock now_;
    store::ContextSaver saver_;
};

} // namespace varek::services
