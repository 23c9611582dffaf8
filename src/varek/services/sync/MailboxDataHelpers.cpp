#include "varek/services/sync/MailboxDataHelpers.h"

#include "varek/services/sync/SyncModel.h"
#include "varek/store/StoreError.h"

namespace varek::services {

using store::FetchRequest;
using store::Predicate;

std::vector<model::Message> fetchMessagesByUID(const model::Mailbox& mailbox, const std::set<std::uint32_t>& uids,
                                               store::ObjectContext& context) {
    if (uids.empty()) return {};
    std::vector<store::Value> values;
    values.reserve(uids.size());
    for (const auto uid : uids)
        values.emplace_back(std::int64_t(uid));
    const auto bound = maximumRowsPerUID * uids.size();
    FetchRequest request(std::string(model::Message::entityName),
                         Predicate::relationshipIs("mailbox", mailbox.object().objectId()) &&
                             Predicate::in("uid", std::move(values)),
                         {{"uid", true}, {"id", true}});
    request.limit = bound + 1;
    request.batchSize = uids.size();
    const auto rows = context.fetch(request);
    if (rows.size() > bound) {
        throw SyncPersistenceFailure(
            "Mailbox page exceeded its bounded UID candidate set",
            std::make_exception_ptr(store::StoreError(store::StoreError::Kind::validation,
                                                      "More stored messages share a UID than a page allows.")));
    }
    std::vector<model::Message> messages;
    messages.reserve(rows.size());
    for (auto* row : rows)
        messages.emplace_back(*row);
    return messages;
}

std::vector<store::Uuid> collectLocalMailboxMessageIDs(const model::Mailbox& mailbox, store::ObjectContext& context) {
    std::vector<store::Uuid> ids;
    const auto& mailboxId = mailbox.object().objectId();
    if (mailboxId.temporary) {
        // Never saved: its messages exist only in this context.
        for (const auto& message : mailbox.messages())
            ids.push_back(message.id());
        return ids;
    }
    std::optional<std::pair<std::int64_t, store::Uuid>> cursor;
    for (;;) {
        auto predicate = Predicate::relationshipIs("mailbox", mailboxId);
        if (cursor) {
            predicate = predicate && (Predicate::compare("uid", Predicate::Op::greater, cursor->first) ||
                                      (Predicate::equal("uid", cursor->first) &&
                                       Predicate::compare("id", Predicate::Op::greater, cursor->second)));
        }
        FetchRequest request(std::string(model::Message::entityName), std::move(predicate),
                             {{"uid", true}, {"id", true}});
        request.limit = localMailboxIDPageSize;
        const auto rows = context.fetchValues(request, {"id", "uid"});
        for (const auto& row : rows) {
            if (const auto* id = std::get_if<store::Uuid>(&row.at(0))) ids.push_back(*id);
        }
        if (rows.size() < localMailboxIDPageSize) break;
        const auto* lastId = std::get_if<store::Uuid>(&rows.back().at(0));
        const auto* lastUID = std::get_if<std::int64_t>(&rows.back().at(1));
        if (lastId == nullptr || lastUID == nullptr) break;
        cursor.emplace(*lastUID, *lastId);
    }
    return ids;
}

std::string renamedMailboxPath(const std::string& currentPath, const std::string& newName,
                               const std::string& delimiter) {
    if (delimiter.empty()) return newName;
    const auto last = currentPath.rfind(delimiter);
    if (last == std::string::npos) return newName;
    return currentPath.substr(0, last + delimiter.size()) + newName;
}

} // namespace varek::services
