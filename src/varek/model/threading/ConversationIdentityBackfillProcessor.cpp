#include "varek/model/threading/ConversationIdentityBackfillProcessor.h"

#include "varek/foundation/CancellationError.h"
#include "varek/foundation/Log.h"
#include "varek/foundation/PerformanceSignposts.h"
#include "varek/model/entities/CoreDataSaveConflict.h"
#include "varek/model/threading/ConversationIdentifier.h"
#include "varek/store/ObjectContext.h"
#include "varek/store/StringArrayTransformer.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace varek::model {

namespace {

auto logger() { return foundation::Log::category("conversation-identity-backfill"); }

// Runs on equal store identities exclude each other for the whole process,
// whoever started them: two controllers opened on one file, each with its own
// maintenance, must still not index it twice at once. So this one stays
// process-wide rather than handed down.
class ConversationIdentityBackfillLeaseRegistry {
public:
    // Never destroyed: a run may still be ending on a maintenance thread
    // while the process exits.
    static ConversationIdentityBackfillLeaseRegistry& shared() {
        static auto* registry = new ConversationIdentityBackfillLeaseRegistry;
        return *registry;
    }
    bool acquire(const std::string& identity) {
        const std::lock_guard guard(lock_);
        return active_.insert(identity).second;
    }
    void release(const std::string& identity) {
        const std::lock_guard guard(lock_);
        active_.erase(identity);
    }

private:
    std::mutex lock_;
    std::set<std::string> active_;
};

class Lease {
public:
    explicit Lease(const std::string& identity)
        : identity_(identity), held_(ConversationIdentityBackfillLeaseRegistry::shared().acquire(identity)) {}
    ~Lease() {
        if (held_) {
            ConversationIdentityBackfillLeaseRegistry::shared().release(identity_);
        }
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    bool held() const { return held_; }

private:
    std::string identity_;
    bool held_;
};

store::Predicate unindexed() {
    return store::Predicate::equal("conversationIdentityVersionRaw", ConversationIdentifier::stateNotIndexed);
}

bool hasUnreadableReferences(const store::StringList& references) {
    const auto& marker = store::StringArrayTransformer::invalidStringArraySentinel().front();
    return std::find(references.begin(), references.end(), marker) != references.end();
}

std::string identityOf(const store::PersistentStore& store) {
    if (store.options().inMemory || store.options().path.empty()) {
        std::ostringstream text;
        text << "memory:" << static_cast<const void*>(&store);
        return text.str();
    }
    std::error_code ignored;
    return std::filesystem::weakly_canonical(store.options().path, ignored).lexically_normal().string();
}

// 0.025 s doubling per conflict in a row, at most 2 s, times 0.8...1.2.
std::chrono::duration<double> conflictDelay(int streak) {
    const double base = std::min(0.025 * static_cast<double>(1 << (std::min(streak, 9) - 1)), 2.0);
    thread_local std::mt19937 generator{std::random_device{}()};
    return std::chrono::duration<double>(base * std::uniform_real_distribution<double>(0.8, 1.2)(generator));
}

} // namespace

ConversationIdentityBackfillProcessor::ConversationIdentityBackfillProcessor(
    std::shared_ptr<store::PersistentStore> store, std::function<void()> beforeBatchSave,
    std::function<bool()> isCancelled)
    : store_(std::move(store)), storeIdentity_(identityOf(*store_)), beforeBatchSave_(std::move(beforeBatchSave)),
      isCancelled_(std::move(isCancelled)) {}

void ConversationIdentityBackfillProcessor::throwIfCancelled() const {
    if (isCancelled_ && isCancelled_()) {
        throw foundation::CancellationError();
    }
}

ConversationIdentityBackfillResult ConversationIdentityBackfillProcessor::processBatch(std::int64_t limit) {
    auto context = store_->newContext(
        store::ContextOptions("conversation-identity-backfill", std::nullopt, store::MergePolicy::error, false));
    try {
        store::FetchRequest request("Message", unindexed(), {store::SortDescriptor{"id", true}});
        request.limit = static_cast<std::size_t>(limit);
        request.batchSize = static_cast<std::size_t>(limit);
        std::int64_t budget = 0;
        std::int64_t fetchCounter = 0;
        std::vector<store::Value> handled;
        for (auto* row : context->fetch(request)) {
            const Message message(*row);
            const auto existing = row->toMany("conversationIdentifiers");
            const auto references = message.references();
            const bool quarantine = hasUnreadableReferences(references);
            std::int64_t count = 0;
            if (!quarantine) {
                if (auto identity = computeConversationIdentity(message.messageId(), message.inReplyTo(), references)) {
                    count = static_cast<std::int64_t>(identity->identifiers.size());
                }
            }
            if (!handled.empty() && budget + count > identityBudget) {
                break;
            }
            ConversationIdentifier::indexMessage(message, *context, quarantine, &existing, &fetchCounter);
            handled.emplace_back(message.id());
            budget += count;
        }
        if (context->hasChanges()) {
            if (beforeBatchSave_) {
                beforeBatchSave_();
            }
            context->save();
        }
        ConversationIdentityBackfillResult result;
        result.processedMessageCount = static_cast<std::int64_t>(handled.size());
        result.explicitIdentifierFetchCount = fetchCounter;
        if (!handled.empty()) {
            result.indexedIdentifierCount = context->count(store::FetchRequest(
                std::string(ConversationIdentifier::entityName), store::Predicate::in("messageID", handled)));
        }
        store::FetchRequest remaining("Message", unindexed());
        remaining.limit = 1;
        result.hasRemainingMessages = !context->fetchIds(remaining).empty();
        context->reset();
        return result;
    } catch (...) {
        context->rollback();
        throw;
    }
}

ConversationIdentityBackfillResult
ConversationIdentityBackfillProcessor::processNextBatchAttempt(std::int64_t maximumMessages) {
    const std::int64_t limit = std::clamp<std::int64_t>(maximumMessages, 1, maximumBatchSize);
    throwIfCancelled();
    for (int attempt = 1;; ++attempt) {
        try {
            return processBatch(limit);
        } catch (const std::exception& error) {
            if (!isCoreDataSaveConflict(error) || attempt >= attemptsPerBatch) {
                throw;
            }
        }
        std::this_thread::yield();
        throwIfCancelled();
    }
}

void ConversationIdentityBackfillProcessor::run() {
    const Lease lease(storeIdentity_);
    if (!lease.held()) {
        return;
    }
    const foundation::SignpostScope signpost(foundation::PerformanceInterval::conversationIdentityBackfill);
    int streak = 0;
    for (;;) {
        throwIfCancelled();
        ConversationIdentityBackfillResult result;
        try {
            result = processNextBatchAttempt(maximumBatchSize);
        } catch (const std::exception& error) {
            if (!isCoreDataSaveConflict(error)) {
                throw;
            }
            streak = std::min(streak + 1, 16);
            std::this_thread::sleep_for(conflictDelay(streak));
            continue;
        }
        if (!result.hasRemainingMessages) {
            return;
        }
        std::this_thread::yield();
        streak = 0;
    }
}

void ConversationIdentityBackfillProcessor::runInBackground() {
    try {
        run();
    } catch (const foundation::CancellationError&) {
    } catch (const std::exception& error) {
        logger()->error("Conversation identity backfill paused: {}", error.what());
    }
}

} // namespace varek::model
