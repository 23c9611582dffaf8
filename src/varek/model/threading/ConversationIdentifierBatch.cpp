// Indexing a whole page of synced messages with a few counted, shared fetches.

#include "varek/model/threading/ConversationIdentifier.h"

#include <map>
#include <unordered_set>

namespace varek::model {
namespace {

constexpr std::size_t messagesPerCountQuery = 800;
constexpr std::size_t messagesPerBatch = 400;
constexpr std::int64_t rowsPerBatch = 4096;
constexpr std::int64_t rowsAllowed = 4096;
constexpr std::size_t fetchLimit = 4097;
constexpr std::size_t messagesPerFallbackFetch = 2;

using Counts = ConversationIdentifier::BatchCounts;
using Rows = std::vector<store::ManagedObject*>;

std::vector<store::Value> idValues(const std::vector<Message>& messages) {
    std::vector<store::Value> ids;
    ids.reserve(messages.size());
    for (const auto& message : messages)
        ids.emplace_back(message.object().get(store::keys::message::id));
    return ids;
}

std::map<store::Uuid, Rows> groupedByMessageID(const Rows& rows) {
    std::map<store::Uuid, Rows> grouped;
    for (store::ManagedObject* row : rows) {
        if (auto id = row->optional(store::keys::conversationIdentifier::messageID)) grouped[*id].push_back(row);
    }
    return grouped;
}

// One row fetch for the messages of a batch, then each indexed with its rows.
void indexWithOneFetch(const std::vector<Message>& batch, std::int64_t expectedRows,
                       const std::unordered_set<const store::ManagedObject*>& review, store::ObjectContext& context,
                       Counts& counts) {
    std::map<store::Uuid, Rows> grouped;
    if (expectedRows > 0) {
        store::FetchRequest request;
        request.entityName = std::string(ConversationIdentifier::entityName);
        request.predicate = store::Predicate::in("messageID", idValues(batch));
        request.batchSize = std::size_t(std::min(expectedRows, rowsPerBatch));
        request.limit = fetchLimit;
        Rows rows = context.fetch(request);
        counts.fetchCount += 1;
        counts.recordCount += std::int64_t(rows.size());
        if (std::int64_t(rows.size()) > rowsAllowed) throw ConversationIdentityIndexError();
        grouped = groupedByMessageID(rows);
    }
    for (const Message& message : batch) {
        static const Rows none;
        auto found = grouped.find(message.object().get(store::keys::message::id));
        const Rows& rows = found == grouped.end() ? none : found->second;
        ConversationIdentifier::indexMessage(message, context, review.count(&message.object()) > 0, &rows);
    }
}

Counts indexByExplicitFetch(const std::vector<Message>& candidates,
                            const std::unordered_set<const store::ManagedObject*>& review,
                            store::ObjectContext& context) {
    Counts counts;
    for (std::size_t start = 0; start < candidates.size(); start += messagesPerFallbackFetch) {
        std::size_t end = std::min(candidates.size(), start + messagesPerFallbackFetch);
        std::vector<Message> pair(candidates.begin() + std::ptrdiff_t(start), candidates.begin() + std::ptrdiff_t(end));
        // Always fetched: without counts nothing says a message has no rows.
        indexWithOneFetch(pair, rowsPerBatch, review, context, counts);
    }
    return counts;
}

} // namespace

ConversationIdentifier::BatchCounts
ConversationIdentifier::indexMessagesBatch(const std::vector<Message>& messages,
                                           const std::vector<Message>& messagesNeedingReview,
                                           store::ObjectContext& context, bool useGroupedCounts) {
    std::unordered_set<const store::ManagedObject*> review;
    for (const auto& message : messagesNeedingReview)
        review.insert(&message.object());

    std::vector<Message> work;
    std::unordered_set<const store::ManagedObject*> seen;
    auto consider = [&](const Message& message) {
        const store::ManagedObject* object = &message.object();
        if (!seen.insert(object).second) return;
        if (object->context() == &context && !object->isDeleted()) work.push_back(message);
    };
    for (const auto& message : messages)
        consider(message);
    for (const auto& message : messagesNeedingReview)
        consider(message);

    for (const auto& message : work) {
        if (message.object().isInserted()) indexMessage(message, context, review.count(&message.object()) > 0);
    }

    std::vector<Message> candidates;
    for (const auto& message : work) {
        if (message.object().isInserted()) continue;
        if (review.count(&message.object()) || needsReindex(message)) candidates.push_back(message);
    }
    if (candidates.empty()) return {};
    if (!useGroupedCounts) return indexByExplicitFetch(candidates, review, context);

    Counts counts;
    std::map<store::Uuid, std::int64_t> rowCounts;
    for (std::size_t start = 0; start < candidates.size(); start += messagesPerCountQuery) {
        std::size_t end = std::min(candidates.size(), start + messagesPerCountQuery);
        std::vector<Message> page(candidates.begin() + std::ptrdiff_t(start), candidates.begin() + std::ptrdiff_t(end));
        store::FetchRequest request;
        request.entityName = std::string(entityName);
        request.predicate = store::Predicate::in("messageID", idValues(page));
        auto grouped = context.countGrouped(request, "messageID");
        counts.fetchCount += 1;
        counts.recordCount += std::int64_t(grouped.size());
        for (const auto& [value, rowCount] : grouped) {
            if (rowCount > rowsAllowed) throw ConversationIdentityIndexError();
            if (const auto* id = std::get_if<store::Uuid>(&value)) rowCounts[*id] = rowCount;
        }
    }

    std::vector<Message> pending;
    std::int64_t pendingRows = 0;
    auto flush = [&] {
        if (pending.empty()) return;
        indexWithOneFetch(pending, pendingRows, review, context, counts);
        pending.clear();
        pendingRows = 0;
    };
    for (const auto& candidate : candidates) {
        auto found = rowCounts.find(candidate.object().get(store::keys::message::id));
        std::int64_t expected = found == rowCounts.end() ? 0 : found->second;
        if (!pending.empty() && (pending.size() >= messagesPerBatch || pendingRows + expected > rowsPerBatch)) flush();
        pending.push_back(candidate);
        pendingRows += expected;
    }
    flush();
    return counts;
}

} // namespace varek::model
