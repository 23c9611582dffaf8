#include "varek/services/search/MailSearchValues.h"

#include "varek/foundation/Localization.h"
#include "varek/foundation/UnicodeText.h"

namespace varek::services {

namespace {

std::size_t hashOptional(const std::optional<std::uint32_t>& value) {
    return value ? hashCombine(1, std::hash<std::uint32_t>()(*value)) : 0;
}

} // namespace

std::size_t hashCombine(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

MailSearchRequestIdentity MailSearchRequestIdentity::make(model::MailSearchLocationScope location,
                                                          model::SearchScope scope, std::string_view query,
                                                          std::vector<MailSearchTarget> targets) {
    return {location, scope, foundation::lowercased(foundation::trimmingWhitespaceAndNewlines(query)),
            std::move(targets)};
}

std::string identityKey(const MailSearchHit::Identity& identity) {
    if (const auto* local = std::get_if<MailSearchHit::Local>(&identity))
        return "local|" + local->messageID.toUpperString();
    const auto& key = std::get<RemoteMessageKey>(identity);
    return "remote|" + key.accountID.toUpperString() + "|" + key.mailboxID.toUpperString() + "|" +
           (key.uidValidity ? std::to_string(*key.uidValidity) : std::string("unknown")) + "|" +
           std::to_string(key.uid);
}

bool precedesInResultOrder(const MailSearchHit& a, const MailSearchHit& b) {
    if (a.date != b.date) return a.date > b.date;
    return identityKey(a.identity) < identityKey(b.identity);
}

MailSearchFailure MailSearchFailure::make(const std::optional<MailSearchTarget>& target, const std::exception& error) {
    MailSearchFailure failure;
    if (target) {
        failure.accountID = target->accountID;
        failure.mailboxID = target->mailboxID;
        failure.mailboxPath = target->mailboxPath;
    }
    failure.message = error.what();
    return failure;
}

MailSearchProviderError::MailSearchProviderError(Case kind) : case_(kind) {
    switch (kind) {
    case Case::targetUnavailable:
        what_ =
            foundation::Localization::text("search.error.target_unavailable", "This mailbox is no longer available.");
        break;
    case Case::mailboxEpochChanged:
        what_ = foundation::Localization::text("search.error.mailbox_epoch_changed",
                                               "The mailbox changed on the server. Synchronize it and search again.");
        break;
    }
}

std::size_t hashValue(const RemoteMessageKey& key) {
    std::size_t seed = std::hash<Uuid>()(key.accountID);
    seed = hashCombine(seed, std::hash<Uuid>()(key.mailboxID));
    seed = hashCombine(seed, hashOptional(key.uidValidity));
    return hashCombine(seed, std::hash<std::uint32_t>()(key.uid));
}

std::size_t hashValue(const MailSearchTarget& target) {
    std::size_t seed = std::hash<Uuid>()(target.accountID);
    seed = hashCombine(seed, std::hash<Uuid>()(target.mailboxID));
    seed = hashCombine(seed, std::hash<std::string>()(target.mailboxPath));
    seed = hashCombine(seed, hashOptional(target.uidValidity));
    return hashCombine(seed, target.searchesServer ? 1 : 0);
}

} // namespace varek::services
