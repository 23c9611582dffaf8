#include "varek/services/threading/SenderThreadPreferenceService.h"

#include "varek/foundation/Localization.h"
#include "varek/foundation/UnicodeText.h"
#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/model/rules/SmartFolder.h"
#include "varek/services/threading/ThreadingService.h"

namespace varek::services {

namespace {

using store::Predicate;

constexpr const char* vipIcon = "star.fill";

std::vector<store::ManagedObject*> fetchRows(store::ObjectContext& context, std::string_view entity,
                                             Predicate predicate, std::size_t limit = 0,
                                             std::vector<store::SortDescriptor> sort = {}) {
    store::FetchRequest request(std::string(entity), std::move(predicate), std::move(sort));
    request.limit = limit;
    return context.fetch(request);
}

} // namespace

SenderThreadPreferenceService::SenderThreadPreferenceService(store::ObjectContext& modelContext, Clock now,
                                                             store::ContextSaver saver)
    : context_(modelContext), now_(std::move(now)), saver_(std::move(saver)) {}

const Uuid& SenderThreadPreferenceService::vipSmartFolderID() { return model::SmartFolder::vipFolderID(); }

std::optional<std::string> SenderThreadPreferenceService::normalizedSenderAddress(std::string_view sender) {
    std::string text = foundation::trimmingWhitespaceAndNewlines(sender);
    if (const auto open = text.rfind('<'); open != std::string::npos) {
        if (const auto close = text.find('>', open + 1); close != std::string::npos) {
            text = text.substr(open + 1, close - open - 1);
        }
    }
    text = model::lowercasedComposed(foundation::trimmingWhitespaceAndNewlines(text));
    const auto at = text.rfind('@');
    if (text.empty() || foundation::containsWhitespaceOrNewline(text) || at == std::string::npos || at == 0 ||
        at + 1 == text.size()) {
        return std::nullopt;
    }
    return text;
}

std::optional<ThreadScope> SenderThreadPreferenceService::threadScope(const model::Message& message) {
    const auto mailbox = message.mailbox();
    const auto account = mailbox ? mailbox->account() : std::nullopt;
    if (!account) return std::nullopt;
    // The base key, never the scoped one: the account is named by its id.
    const auto key = ThreadingService::threadKeyForHeader(message.messageId(), message.inReplyTo(),
                                                          message.references(), message.subject(), message.threadId());
    auto identifier = foundation::lowercased(foundation::trimmingWhitespaceAndNewlines(key));
    if (identifier.empty()) return std::nullopt;
    return ThreadScope{account->id(), std::move(identifier)};
}

std::optional<model::SenderPreference> SenderThreadPreferenceService::senderPreference(const std::string& address,
                                                                                       bool createIfMissing) {
    const auto rows = fetchRows(context_, model::SenderPreference::entityName,
                                Predicate::equal("normalizedAddress", address), 1);
    if (!rows.empty()) return model::SenderPreference(*rows.front());
    if (!createIfMissing) return std::nullopt;
    return model::SenderPreference::insert(context_, address, now_());
}

std::optional<model::ThreadPreference>
SenderThreadPreferenceService::threadPreference(const Uuid& accountID, const std::string& threadIdentifier,
                                                bool createIfMissing) {
    const auto rows =
        fetchRows(context_, model::ThreadPreference::entityName,
                  Predicate::equal("accountID", accountID) && Predicate::equal("threadIdentifier", threadIdentifier), 1);
    if (!rows.empty()) return model::ThreadPreference(*rows.front());
    if (!createIfMissing) return std::nullopt;
    auto row = model::ThreadPreference::insert(context_);
    row.setId(Uuid::random());
    row.setAccountID(accountID);
    row.setThreadIdentifier(threadIdentifier);
    row.setIsMuted(false);
    const auto now = now_();
    row.setCreatedAt(now);
    row.setUpdatedAt(now);
    return row;
}

SenderThreadPreferenceSnapshot SenderThreadPreferenceService::preferenceSnapshot(const model::Message& message) {
    const auto sender = normalizedSenderAddress(message.fromAddress());
    SenderThreadPreferenceSnapshot snapshot = sender ? senderSnapshot(*sender) : SenderThreadPreferenceSnapshot{};
    if (const auto scope = threadScope(message)) {
        if (const auto row = threadPreference(scope->accountID, scope->threadIdentifier, false)) {
            snapshot.isThreadMuted = row->isMuted();
        }
    }
    return snapshot;
}

NotifiableMessages SenderThreadPreferenceService::notifiableMessages(const std::vector<model::Message>& messages,
                                                                     bool accountMuted) {
    NotifiableMessages result;
    for (const auto& message : messages) {
        const auto snapshot = preferenceSnapshot(message);
        if (snapshot.isSenderBlocked || snapshot.isThreadMuted) continue;
        if (accountMuted && !(snapshot.isVIP && snapshot.vipOverridesAccountMute)) continue;
        result.messages.push_back(message);
    }
    result.vipOverrodeAccountMute = accountMuted && !result.messages.empty();
    return result;
}

std::set<std::string> SenderThreadPreferenceService::junkMovingBlockedSenders() {
    std::set<std::string> addresses;
    for (auto* row : fetchRows(context_, model::SenderPreference::entityName,
                               Predicate::equal("isBlocked", true) && Predicate::equal("moveBlockedToJunk", true))) {
        addresses.insert(model::SenderPreference(*row).normalizedAddress());
    }
    return addresses;
}

void SenderThreadPreferenceService::deleteThreadPreferences(const Uuid& accountID) {
    for (auto* row : fetchRows(context_, model::ThreadPreference::entityName, Predicate::equal("accountID", accountID))) {
        context_.deleteObject(*row);
    }
}

void SenderThreadPreferenceService::syncVIPSmartFolder() {
    std::vector<std::string> addresses;
    for (auto* row : fetchRows(context_, model::SenderPreference::entityName, Predicate::equal("isVIP", true), 0,
                               {{"normalizedAddress", true}})) {
        addresses.push_back(model::SenderPreference(*row).normalizedAddress());
    }
    const auto found =
        fetchRows(context_, model::SmartFolder::entityName, Predicate::equal("id", vipSmartFolderID()), 1);
    if (addresses.empty()) {
        if (!found.empty()) context_.deleteObject(*found.front());
        return;
    }
    const auto name = foundation::Localization::text("smart_folder.vip", "VIP");
    auto folder = found.empty() ? model::SmartFolder::create(context_, name, vipIcon, {})
                                : model::SmartFolder(*found.front());
    // Every setting is written again, so a folder the user edited returns
    // to what the VIP senders make it.
    folder.setId(vipSmartFolderID());
    folder.setName(name);
    folder.setIcon(vipIcon);
    folder.setIsEnabled(true);
    folder.setIncludeTrash(false);
    folder.setIncludeSent(false);
    folder.setRuleOperator("or");
    std::vector<model::SmartFolderRule> rules;
    for (auto& address : addresses) {
        rules.push_back({Uuid::random(), model::RuleField::from, model::RuleOperation::equals, std::move(address)});
    }
    folder.setRules(rules);
}

SenderThreadPreferenceSnapshot SenderThreadPreferenceService::setThreadMuted(bool muted,
                                                                             const model::Message& message) {
    const auto scope = threadScope(message);
    if (!scope) return preferenceSnapshot(message);
    return store::saveTransactionally(
        context_,
        [&] {
            if (auto row = threadPreference(scope->accountID, scope->threadIdentifier, muted)) {
                row->setIsMuted(muted);
                row->setUpdatedAt(now_());
                if (!row->isMuted()) context_.deleteObject(row->object());
            }
            return preferenceSnapshot(message);
        },
        saver_);
}

SenderThreadPreferenceSnapshot SenderThreadPreferenceService::senderSnapshot(const std::string& address) {
    SenderThreadPreferenceSnapshot snapshot;
    snapshot.normalizedSender = address;
    if (const auto row = senderPreference(address, false)) {
        snapshot.isSenderBlocked = row->isBlocked();
        snapshot.moveBlockedToJunk = row->moveBlockedToJunk();
        snapshot.isVIP = row->isVIP();
        snapshot.vipOverridesAccountMute = row->vipOverridesAccountMute();
    }
    return snapshot;
}

SenderThreadPreferenceSnapshot SenderThreadPreferenceService::changeSender(
    const std::string& address, bool create, const std::function<void(model::SenderPreference&)>& apply,
    bool syncsVIPFolder) {
    return store::saveTransactionally(
        context_,
        [&] {
            if (auto row = senderPreference(address, create)) {
                apply(*row);
                row->setUpdatedAt(now_());
                // A row lives only while the sender is blocked or VIP.
                if (!row->isBlocked() && !row->isVIP()) context_.deleteObject(row->object());
            }
            if (syncsVIPFolder) syncVIPSmartFolder();
            return senderSnapshot(address);
        },
        saver_);
}

SenderThreadPreferenceSnapshot SenderThreadPreferenceService::setSenderBlocked(const std::string& address,
                                                                               bool blocked, bool moveToJunk) {
    return changeSender(
        address, blocked,
        [&](model::SenderPreference& row) {
            row.setIsBlocked(blocked);
            row.setMoveBlockedToJunk(blocked && moveToJunk);
        },
        false);
}

SenderThreadPreferenceSnapshot SenderThreadPreferenceService::setSenderVIP(const std::string& address, bool vip,
                                                                           bool overridesAccountMute) {
    return changeSender(
        address, vip,
        [&](model::SenderPreference& row) {
            row.setIsVIP(vip);
            row.setVipOverridesAccountMute(vip && overridesAccountMute);
        },
        true);
}

} // namespace varek::services
