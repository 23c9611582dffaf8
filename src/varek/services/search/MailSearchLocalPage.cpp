#include "varek/services/search/MailSearchLocalPage.h"

#include "varek/model/actions/MessagePendingAction.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/model/entities/Message.h"
#include "varek/store/ObjectContext.h"

#include <limits>
#include <unordered_map>

namespace varek::services {

namespace {

using store::Predicate;

constexpr std::int64_t largestUID = std::numeric_limits<std::uint32_t>::max();

std::optional<MailSearchHit> localHit(const model::Message& message,
                                      const std::unordered_map<Uuid, const MailSearchTarget*>& targets) {
    const auto mailbox = message.mailbox();
    if (!mailbox) return std::nullopt;
    const auto target = targets.find(mailbox->id());
    if (target == targets.end()) return std::nullopt;
    MailSearchHit hit;
    hit.date = message.date().value_or(Date{});
    const std::int64_t uid = message.uid();
    // A row moved here only locally has no server copy yet; its uid belongs
    // to the mailbox it left.
    if (message.isPendingMoveAppliedLocally() || uid < 1 || uid > largestUID) {
        hit.identity = MailSearchHit::Local{message.id()};
    } else {
        hit.identity = RemoteMessageKey{target->second->accountID, target->second->mailboxID,
                                        target->second->uidValidity, static_cast<std::uint32_t>(uid)};
    }
    return hit;
}

} // namespace

store::Predicate notPendingDeletion() {
    return Predicate::isNil("pendingActionRaw") ||
           Predicate::notEqual("pendingActionRaw", std::string(rawValue(model::MessagePendingAction::remove))) ||
           Predicate::equal("pendingActionStatusRaw", std::string(rawValue(model::MessagePendingActionStatus::failed)));
}

LocalFetchPage fetchLocalSearchPage(store::ObjectContext& context, const MailSearchRequest& request,
                                    const std::optional<LocalCursor>& cursor, std::size_t limit) {
    LocalFetchPage page;
    if (request.query.empty() || request.targets.empty() || limit == 0) return page;

    std::unordered_map<Uuid, const MailSearchTarget*> targets;
    std::vector<store::Value> mailboxIDs;
    for (const auto& target : request.targets) {
        if (targets.emplace(target.mailboxID, &target).second) mailboxIDs.emplace_back(target.mailboxID);
    }
    // The mailboxes by their rows: a search of one then reads its messages
    // through the mailbox's date index, newest first, and stops once the
    // page is full.
    std::vector<Predicate> inMailboxes;
    for (auto* mailbox : context.fetch(store::FetchRequest("Mailbox", Predicate::in("id", std::move(mailboxIDs))))) {
        inMailboxes.push_back(Predicate::relationshipIs("mailbox", mailbox->objectId()));
    }
    if (inMailboxes.empty()) return page;
    std::vector<Predicate> conditions;
    conditions.push_back(inMailboxes.size() == 1 ? std::move(inMailboxes.front())
                                                 : Predicate::anyOf(std::move(inMailboxes)));
    conditions.push_back(Predicate::equal("isDeletedFlag", false));
    conditions.push_back(notPendingDeletion());
    if (auto text = model::fieldPredicate(request.query, request.scope)) conditions.push_back(std::move(*text));
    if (cursor) {
        conditions.push_back(Predicate::compare("date", Predicate::Op::less, cursor->date) ||
                             (Predicate::equal("date", cursor->date) &&
                              Predicate::compare("id", Predicate::Op::greater, cursor->messageID)));
    }
    store::FetchRequest fetch("Message", Predicate::allOf(std::move(conditions)), {{"date", false}, {"id", true}});
    fetch.limit = limit + 1;
    fetch.batchSize = limit + 1;
    const auto rows = context.fetch(fetch);

    const std::size_t taken = std::min(limit, rows.size());
    for (std::size_t i = 0; i < taken; ++i) {
        const model::Message message(*rows[i]);
        if (auto hit = localHit(message, targets)) page.hits.push_back(std::move(*hit));
    }
    if (taken > 0) {
        const model::Message last(*rows[taken - 1]);
        page.cursor = LocalCursor{last.date().value_or(Date{}), last.id()};
    }
    page.hasMore = rows.size() > limit;
    return page;
}

} // namespace varek::services
