// The stored mailbox list follows the server's LIST: rows are matched by
// path (and, where server names decode to one path, by the server's exact
// name), a special mailbox the server now lists elsewhere keeps its row (and
// its messages) under the new path, and only a full sync removes rows the
// server no longer lists. Everything here runs on the main executor in the
// view context; only large vanished mailboxes are emptied on private
// contexts first, so the view context never deletes more than a page.
#include "ostrel/text/Unicode.h"
#include "varek/foundation/CancellationError.h"
#include "varek/model/entities/MailboxHierarchy.h"
#include "varek/model/entities/MailboxType.h"
#include "varek/services/sync/SyncEngine.h"

#include <unordered_set>

namespace varek::services {

using store::FetchRequest;
using store::Predicate;

namespace {

constexpr std::size_t idPageSize = 500;
constexpr std::int64_t viewContextDeletionLimit = 500;

model::MailboxType roleOf(const model::Mailbox& mailbox) {
    return model::mailboxTypeFromRawValue(mailbox.specialUseRaw()).value_or(model::MailboxType::other);
}

bool isProtected(model::MailboxType role) { return role != model::MailboxType::other; }

// Paths in their composed form, so that canonically equivalent spellings of
// one server path are one path.
std::set<std::string> listedPathsOf(const std::vector<IMAPMailboxInfo>& entries) {
    std::set<std::string> paths;
    for (const auto& entry : entries)
        paths.insert(ostrel::text::nfc(entry.path));
    return paths;
}

bool isListed(const std::set<std::string>& listed, const std::string& path) {
    return listed.contains(ostrel::text::nfc(path));
}

std::set<std::string> listedServerNamesOf(const std::vector<IMAPMailboxInfo>& entries) {
    std::set<std::string> names;
    for (const auto& entry : entries) {
        if (entry.serverName) names.insert(*entry.serverName);
    }
    return names;
}

// A row that keeps a server name is listed only under that name: another
// server mailbox may share its decoded path.
bool isListedRow(const std::set<std::string>& listedPaths, const std::set<std::string>& listedServerNames,
                 const model::Mailbox& row) {
    if (!isListed(listedPaths, row.path())) return false;
    const auto serverName = row.serverName();
    return !serverName || listedServerNames.empty() || listedServerNames.contains(*serverName);
}

// The row that is `entry` by path: the one keeping the entry's server name,
// else an unclaimed one that keeps none (stored before names were kept, or
// listed by a server that gave none). A row keeping another server name is
// another mailbox whose name decodes alike.
std::optional<model::Mailbox> rowWithSamePath(const std::vector<model::Mailbox>& rows, const IMAPMailboxInfo& entry,
                                              const std::unordered_set<store::ObjectId>& claimed) {
    std::optional<model::Mailbox> unnamed;
    for (const auto& candidate : rows) {
        if (!ostrel::text::canonicallyEqual(candidate.path(), entry.path)) continue;
        const auto serverName = candidate.serverName();
        if (!entry.serverName || serverName == entry.serverName) return candidate;
        if (!serverName && !unnamed && !claimed.contains(candidate.object().objectId())) unnamed = candidate;
    }
    return unnamed;
}

std::vector<model::Mailbox> liveMailboxes(const model::EmailAccount& account) {
    std::vector<model::Mailbox> rows;
    for (auto& mailbox : account.mailboxes()) {
        if (mailbox.isLive()) rows.push_back(mailbox);
    }
    return rows;
}

// Writes only changed attributes, so an unchanged list leaves the context clean.
void applyMailboxInfo(const IMAPMailboxInfo& entry, model::Mailbox& row) {
    if (row.path() != entry.path) row.setPath(entry.path);
    if (entry.serverName && row.serverName() != entry.serverName) row.setServerName(entry.serverName);
    const auto name = model::MailboxHierarchy::leafDisplayName(entry.path, entry.delimiter, entry.name);
    if (row.name() != name) row.setName(name);
    if (row.delimiter() != entry.delimiter) row.setDelimiter(entry.delimiter);
    const auto stored = roleOf(row);
    // A server that stops marking a special mailbox does not demote it.
    if (!(entry.specialUse == model::MailboxType::other && isProtected(stored)) && entry.specialUse != stored)
        row.setSpecialUseRaw(std::string(model::rawValue(entry.specialUse)));
    if (entry.isSubscribed && row.isSubscribedRaw() != entry.isSubscribed) row.setIsSubscribedRaw(entry.isSubscribed);
    const std::int64_t order = model::sortRank(model::mailboxTypeFromRawValue(row.specialUseRaw()));
    if (row.sortOrder() != order) row.setSortOrder(order);
}

// Plain id values in keyset pages, without loading a message object.
std::vector<store::Uuid> messageIDsOfMailbox(const model::Mailbox& mailbox, store::ObjectContext& context) {
    std::vector<store::Uuid> ids;
    if (mailbox.object().objectId().temporary) {
        for (const auto& message : mailbox.messages())
            ids.push_back(message.id());
        return ids;
    }
    const auto mailboxID = mailbox.object().objectId();
    std::optional<std::pair<std::int64_t, store::Uuid>> last;
    for (;;) {
        Predicate predicate = Predicate::relationshipIs("mailbox", mailboxID);
        if (last) {
            predicate = predicate && (Predicate::compare("uid", Predicate::Op::greater, last->first) ||
                                      (Predicate::equal("uid", last->first) &&
                                       Predicate::compare("id", Predicate::Op::greater, last->second)));
        }
        FetchRequest request(std::string(model::Message::entityName), std::move(predicate), {{"uid"}, {"id"}});
        request.limit = idPageSize;
        const auto rows = context.fetchValues(request, {"id", "uid"});
        for (const auto& row : rows) {
            if (const auto* id = std::get_if<store::Uuid>(&row[0])) ids.push_back(*id);
        }
        if (rows.size() < idPageSize) break;
        const auto* id = std::get_if<store::Uuid>(&rows.back()[0]);
        const auto* uid = std::get_if<std::int64_t>(&rows.back()[1]);
        if (!id || !uid) break;
        last = std::make_pair(*uid, *id);
    }
    return ids;
}

void updateMailboxParents(const model::EmailAccount& account) {
    const auto rows = liveMailboxes(account);
    std::vector<model::MailboxHierarchyDescriptor> descriptors;
    std::unordered_map<store::Uuid, model::Mailbox> byID;
    for (const auto& row : rows) {
        descriptors.push_back(row.hierarchyDescriptor(account.id()));
        byID.emplace(row.id(), row);
    }
    const auto parents = model::MailboxHierarchy::parentMailboxIDs(descriptors);
    for (auto row : rows) {
        std::optional<model::Mailbox> wanted;
        if (auto it = parents.find(row.id()); it != parents.end() && it->second != row.id()) {
            if (auto found = byID.find(it->second); found != byID.end()) wanted = found->second;
        }
        const auto current = row.parent();
        const auto currentID = current ? std::optional(current->object().objectId()) : std::nullopt;
        const auto wantedID = wanted ? std::optional(wanted->object().objectId()) : std::nullopt;
        if (currentID != wantedID) row.setParent(wanted);
    }
}

} // namespace

std::vector<store::Uuid> SyncEngine::applyMailboxList(const std::vector<IMAPMailboxInfo>& entries,
                                                      model::EmailAccount account, bool removeVanishedMailboxes) {
    const auto listed = listedPathsOf(entries);
    const auto listedServerNames = listedServerNamesOf(entries);
    std::unordered_set<store::ObjectId> claimed;
    std::vector<store::Uuid> removed;
    for (const auto& entry : entries) {
        const auto rows = liveMailboxes(account);
        std::optional<model::Mailbox> row = rowWithSamePath(rows, entry, claimed);
        if (!row && entry.specialUse != model::MailboxType::other) {
            for (const auto& candidate : rows) {
                if (roleOf(candidate) == entry.specialUse && !isListed(listed, candidate.path()) &&
                    !claimed.contains(candidate.object().objectId())) {
                    row = candidate;
                    break;
                }
            }
        }
        if (!row) {
            auto created = model::Mailbox::insert(*modelContext_);
            created.setId(store::Uuid::random());
            created.setName(entry.name);
            created.setPath(entry.path);
            created.setDelimiter(entry.delimiter);
            created.setSpecialUseRaw(std::string(rawValue(model::MailboxType::other)));
            created.setMessageCount(0);
            created.setUnreadCount(0);
            created.setSortOrder(100);
            created.setAccount(account);
            row = created;
        }
        applyMailboxInfo(entry, *row);
        claimed.insert(row->object().objectId());
    }
    if (removeVanishedMailboxes) {
        for (auto& row : liveMailboxes(account)) {
            if (isProtected(roleOf(row)) || isListedRow(listed, listedServerNames, row) ||
                claimed.contains(row.object().objectId()))
                continue;
            auto ids = messageIDsOfMailbox(row, *modelContext_);
            removed.insert(removed.end(), ids.begin(), ids.end());
            modelContext_->deleteObject(row.object());
        }
    }
    updateMailboxParents(account);
    return removed;
}

asio::awaitable<void> SyncEngine::pruneLargeStaleMailboxes(model::EmailAccount account,
                                                           const std::vector<IMAPMailboxInfo>& entries) {
    const auto listedPaths = listedPathsOf(entries);
    const auto listedServerNames = listedServerNamesOf(entries);
    for (auto& row : liveMailboxes(account)) {
        if (!isStaleMailbox(row, listedPaths, listedServerNames)) continue;
        const auto count = modelContext_->count(FetchRequest(
            std::string(model::Message::entityName), Predicate::relationshipIs("mailbox", row.object().objectId())));
        if (count > viewContextDeletionLimit) co_await deleteMailboxWithMessages(row, didCommitMailboxListChanges_);
    }
}

asio::awaitable<bool> SyncEngine::saveMailboxListChanges(bool shouldSave, std::vector<store::Uuid> removedMessageIDs) {
    if (!shouldSave || !modelContext_->hasChanges()) co_return false;
    std::exception_ptr failure;
    try {
        co_await store::ObjectContext::saveOnPool(modelContext_, blockingPool_);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        modelContext_->rollback();
        throw SyncPersistenceFailure("mailbox list sync", failure);
    }
    if (!removedMessageIDs.empty() && didCommitMailboxListChanges_) didCommitMailboxListChanges_(removedMessageIDs);
    co_return true;
}

asio::awaitable<std::vector<store::Uuid>> SyncEngine::refreshMailboxList(model::EmailAccount account,
                                                                         std::shared_ptr<MailboxSyncServicing> service,
                                                                         bool removeVanishedMailboxes) {
    const auto accountObject = account.object().objectId();
    co_await ensureSyncAllowed(accountObject);
    const auto entries = co_await service->listMailboxes();
    co_await ensureSyncAllowed(accountObject);
    if (removeVanishedMailboxes) co_await pruneLargeStaleMailboxes(account, entries);
    co_return applyMailboxList(entries, account, removeVanishedMailboxes);
}

asio::awaitable<AccountSyncResult> SyncEngine::syncAccountMailboxes(model::EmailAccount account, SyncMode mode) {
    const auto accountObject = account.object().objectId();
    co_await ensureSyncAllowed(accountObject);
    auto connection = co_await connectionPool_->cachedConnection(account.snapshot());
    co_await ensureSyncAllowed(accountObject);
    const auto entries = co_await connection->listMailboxes();
    co_await ensureSyncAllowed(accountObject);

    const auto listed = listedPathsOf(entries);
    const auto listedServerNames = listedServerNamesOf(entries);
    const bool full = mode == SyncMode::full;
    if (full) co_await pruneLargeStaleMailboxes(account, entries);
    // Edits the user has not saved are never saved by a sync: the list's
    // changes then wait beside them for the next save of the view context.
    const bool wasClean = !modelContext_->hasChanges();
    auto listRemovals = applyMailboxList(entries, account, full);
    const bool saved = co_await saveMailboxListChanges(wasClean, listRemovals);

    std::vector<std::pair<MailboxSyncTarget, MailboxSyncMode>> work;
    std::optional<std::string> inboxPath;
    const auto accountID = account.id();
    for (const auto& row : liveMailboxes(account)) {
        if (!isListedRow(listed, listedServerNames, row)) continue;
        if (!inboxPath && model::mailboxTypeFromRawValue(row.specialUseRaw()) == model::MailboxType::inbox)
            inboxPath = row.path();
        work.emplace_back(MailboxSyncTarget::fromMailbox(row, accountID), mailboxSyncMode(row, mode));
    }
    // UTF-8 of the composed form orders as its Unicode scalars do.
    std::stable_sort(work.begin(), work.end(), [](const auto& a, const auto& b) {
        return ostrel::text::nfc(a.first.mailboxPath) < ostrel::text::nfc(b.first.mailboxPath);
    });
    // The INBOX is read over the connection already signed in for the list.
    std::optional<std::size_t> inbox;
    for (std::size_t index = 0; inboxPath && index < work.size() && !inbox; ++index)
        if (work[index].first.mailboxPath == *inboxPath) inbox = index;

    AccountSyncResult result;
    result.applyResults = co_await syncMailboxTargets(std::move(work), account.snapshot(), accountObject,
                                                      std::move(connection), inbox, result.failures);
    std::unordered_set<store::Uuid> removed(listRemovals.begin(), listRemovals.end());
    for (const auto& applied : result.applyResults)
        removed.insert(applied.removedMessageIDs.begin(), applied.removedMessageIDs.end());
    result.removedMessageIDs.assign(removed.begin(), removed.end());
    if (saved) result.committedListRemovals = std::move(listRemovals);
    co_return result;
}

} // namespace varek::services
