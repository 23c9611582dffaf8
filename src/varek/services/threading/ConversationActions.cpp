#include "varek/services/threading/ConversationActions.h"

#include "varek/foundation/Localization.h"
#include "varek/foundation/PerformanceSignposts.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/model/entities/TextOrdering.h"
#include "varek/services/threading/ConversationRepositoryError.h"

#include <unicode/listformatter.h>
#include <unicode/locid.h>

#include <algorithm>

namespace varek::services {

namespace {

using Error = ConversationRepositoryError;
using foundation::Localization;

std::optional<Uuid> accountIDOf(const model::Message& message) {
    const auto mailbox = message.mailbox();
    const auto account = mailbox ? mailbox->account() : std::nullopt;
    return account ? std::optional(account->id()) : std::nullopt;
}

// The newest row; equal dates go to the larger id text.
const model::Message& seedOf(const std::vector<model::Message>& live) {
    return *std::max_element(live.begin(), live.end(), [](const model::Message& a, const model::Message& b) {
        const auto da = a.dateOrDistantPast();
        const auto db = b.dateOrDistantPast();
        if (da != db) return da < db;
        return a.id().toUpperString() < b.id().toUpperString();
    });
}

ConversationFailure unreachable(const MailSearchTarget& target) {
    return {target.accountID, target.mailboxID, target.mailboxPath, Error::description(Error::Case::serverUnavailable)};
}

std::string joinedList(const std::vector<std::string>& items) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::ListFormatter> formatter(icu::ListFormatter::createInstance(icu::Locale::getDefault(), status));
    if (U_SUCCESS(status) && formatter) {
        std::vector<icu::UnicodeString> texts;
        for (const auto& item : items) texts.push_back(icu::UnicodeString::fromUTF8(item));
        icu::UnicodeString joined;
        formatter->format(texts.data(), static_cast<int32_t>(texts.size()), joined, status);
        if (U_SUCCESS(status)) {
            std::string out;
            return joined.toUTF8String(out);
        }
    }
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

void present(AppErrorPresenting* appState, const std::vector<ConversationFailure>& failures,
             std::function<void()> retry, std::string_view titleKey, std::string_view title,
             std::string_view messageKey, std::string_view message) {
    if (appState == nullptr) return;
    const auto summary = ConversationActionFeedback::unavailableMailboxSummary(failures);
    appState->setPresentedError({Uuid::random(), Localization::text(titleKey, title),
                                 Localization::format(messageKey, message, {summary}),
                                 Localization::text("conversation.action.retry", "Retry"), std::move(retry)});
}

} // namespace

asio::awaitable<ConversationActionSnapshot> ConversationRepository::loadActionSnapshot(model::Message seed,
                                                                                       ConversationScopeIDs scope) {
    foundation::SignpostScope interval(foundation::PerformanceInterval::conversationHydration);
    resetLocalQueryMetrics();
    const auto account = actionScopeAccount(seed, scope);
    const Uuid accountID = account.id();
    const auto targets = conversationSearchTargets(account, scope);
    if (auto failure = unindexedScopeFailure(accountID, scope))
        co_return ConversationActionSnapshot{accountID, {seed}, {*failure}};
    if (auto failure = seedIdentityFailure(seed, accountID))
        co_return ConversationActionSnapshot{accountID, {seed}, {*failure}};
    if (account.isLocalArchive()) co_return localActionSnapshot(seed, scope);

    std::vector<MailSearchTarget> localOnly;
    std::vector<MailSearchTarget> serverTargets;
    for (const auto& target : targets) (target.searchesServer ? serverTargets : localOnly).push_back(target);

    if (!serverProvider_) {
        auto local = localActionSnapshot(seed, scope);
        ConversationActionSnapshot snapshot{local.accountID, std::move(local.messages), {}};
        for (const auto& target : targets) snapshot.failures.push_back(unreachable(target));
        co_return snapshot;
    }
    auto found = co_await hydrateFromServer(seed, accountID, scope, std::move(serverTargets), serverProvider_);
    ConversationActionSnapshot snapshot{accountID, std::move(found.members), std::move(found.failures)};
    for (const auto& target : localOnly) snapshot.failures.push_back(unreachable(target));
    if (auto failure = unindexedScopeFailure(accountID, scope)) snapshot.failures.push_back(*failure);
    if (auto failure = memberIdentityFailure(snapshot.messages, accountID)) snapshot.failures.push_back(*failure);
    co_return snapshot;
}

asio::awaitable<ConversationActionSnapshot>
loadConversationActionSnapshot(std::vector<model::Message> messages, std::optional<ConversationScopeIDs> mailboxScope,
                               store::ObjectContext& modelContext,
                               std::shared_ptr<ConversationServerProviding> serverProvider) {
    std::vector<model::Message> live;
    for (const auto& message : messages)
        if (message.isLive()) live.push_back(message);
    if (live.empty()) throw Error(Error::Case::missingAccount);
    const model::Message seed = seedOf(live);
    const auto accountID = accountIDOf(seed);
    if (!accountID) throw Error(Error::Case::missingAccount);

    ConversationScopeIDs selected;
    for (const auto& message : live) {
        if (accountIDOf(message) == accountID) selected.insert(message.mailbox()->id());
    }
    const ConversationScopeIDs scope = mailboxScope ? std::move(*mailboxScope) : selected;
    if (scope.empty()) throw Error(Error::Case::invalidActionScope);
    for (const auto& id : selected)
        if (!scope.contains(id)) throw Error(Error::Case::invalidActionScope);
    for (const auto& message : live)
        if (accountIDOf(message) != accountID) throw Error(Error::Case::invalidActionScope);

    ConversationRepository repository(modelContext, std::move(serverProvider));
    co_return co_await repository.loadActionSnapshot(seed, scope);
}

void ConversationActionFeedback::incompleteAlert(AppErrorPresenting* appState,
                                                 const std::vector<ConversationFailure>& failures,
                                                 std::function<void()> retry) {
    present(appState, failures, std::move(retry), "conversation.action.incomplete.title",
            "Conversation Action Incomplete", "conversation.action.incomplete.message",
            "Varek couldn’t verify every message in this conversation because these mailboxes are unavailable: %@. "
            "Check your connection, synchronize, and try again. No messages were changed.");
}

void ConversationActionFeedback::partialFailureAlert(AppErrorPresenting* appState,
                                                     const std::vector<ConversationFailure>& failures,
                                                     std::function<void()> retry) {
    present(appState, failures, std::move(retry), "conversation.action.partial.title",
            "Some Messages Were Not Updated", "conversation.action.partial.message",
            "Varek updated the messages currently available, but couldn’t reach: %@. Retry when you’re online to "
            "update the complete conversation.");
}

std::string ConversationActionFeedback::unavailableMailboxSummary(const std::vector<ConversationFailure>& failures) {
    std::vector<std::string> paths;
    for (const auto& failure : failures)
        if (std::find(paths.begin(), paths.end(), failure.mailboxPath) == paths.end())
            paths.push_back(failure.mailboxPath);
    if (paths.empty()) return Localization::text("conversation.action.mailbox_unknown", "the source mailbox");
    std::stable_sort(paths.begin(), paths.end(),
                     [](const auto& a, const auto& b) { return model::localizedStandardCompare(a, b) < 0; });
    const auto shown = std::min<std::size_t>(paths.size(), 3);
    const auto joined = joinedList(std::vector<std::string>(paths.begin(), paths.begin() + shown));
    if (paths.size() <= 3) return joined;
    return Localization::format("conversation.action.mailbox_more", "%@ and %lld more",
                                {joined, std::to_string(paths.size() - 3)});
}

} // namespace varek::services
