// What a fetched header of the Drafts mailbox means for the local drafts:
// a revision whose clean-up is being undone came back, a revision is the
// server copy of a local draft (bound, stale or in conflict), or a stored
// row is the synchronized server copy of a draft.
#include "varek/foundation/UnicodeText.h"
#include "varek/model/compose/RemoteDraftCleanup.h"
#include "varek/model/entities/MailboxType.h"
#include "varek/services/sync/SyncEngine.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>

namespace varek::services {

namespace keys = store::keys::message;

namespace {

constexpr std::string_view idField = "X-Varek-Draft-ID";
constexpr std::string_view generationField = "X-Varek-Draft-Generation";
constexpr std::string_view hashField = "X-Varek-Draft-Hash";

std::optional<std::string> field(const IMAPMessageHeader& header, std::string_view name) {
    auto value = caseInsensitiveHeaderValue(name, header.headers);
    if (!value) return std::nullopt;
    return foundation::trimmingWhitespaceAndNewlines(*value);
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// Base-10, an optional sign, digits only, no overflow.
std::optional<std::int64_t> parseGeneration(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text == "-") return std::nullopt;
    const auto digits = text.front() == '-' ? text.substr(1) : text;
    if (!std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<store::Uuid> parseStableID(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    return store::Uuid::parse(text);
}

struct RemoteDraftHeaderIdentity {
    store::Uuid stableID;
    std::int64_t generation = 0;
    std::string contentHash;
};

std::optional<RemoteDraftHeaderIdentity> completeIdentity(const IMAPMessageHeader& header) {
    const auto id = field(header, idField);
    const auto generationText = field(header, generationField);
    const auto hash = field(header, hashField);
    if (!id || !generationText || !hash || hash->empty()) return std::nullopt;
    const auto stableID = parseStableID(*id);
    const auto generation = parseGeneration(*generationText);
    if (!stableID || !generation || *generation < 1) return std::nullopt;
    return RemoteDraftHeaderIdentity{*stableID, *generation, *hash};
}

bool passesDraftGate(const IMAPMessageHeader& header, const model::Mailbox& mailbox) {
    return header.flags.contains(IMAPMessageFlags::draft) &&
           model::mailboxTypeFromRawValue(mailbox.specialUseRaw()) == model::MailboxType::drafts;
}

nlohmann::json observationJSON(const RemoteDraftHeaderIdentity& identity, std::uint32_t uidValidity,
                               std::uint32_t uid) {
    return {{"stableID", identity.stableID.toString()},
            {"generation", identity.generation},
            {"contentHash", identity.contentHash},
            {"binding", {{"uidValidity", uidValidity}, {"uid", uid}}}};
}

// The stored observations; an absent or unreadable record gives none.
nlohmann::json storedObservations(const model::Message& draft, std::optional<std::string>* reason = nullptr) {
    const auto data = draft.remoteDraftConflictData();
    if (!data) return nlohmann::json::array();
    auto parsed = nlohmann::json::parse(data->begin(), data->end(), nullptr, false);
    if (!parsed.is_object() || !parsed.contains("observations") || !parsed["observations"].is_array()) {
        return nlohmann::json::array();
    }
    if (reason && parsed.contains("reason") && parsed["reason"].is_string()) *reason = parsed["reason"];
    return parsed["observations"];
}

bool holdsConflict(const model::Message& row) {
    const auto data = row.remoteDraftConflictData();
    if (!data) return false;
    const auto parsed = nlohmann::json::parse(data->begin(), data->end(), nullptr, false);
    return parsed.is_object() && parsed.contains("reason") && parsed["reason"].is_string() &&
           parsed.contains("observations") && parsed["observations"].is_array();
}

void recordConflict(model::Message& draft, const RemoteDraftHeaderIdentity& identity, std::uint32_t uidValidity,
                    std::uint32_t uid) {
    const auto localGeneration = draft.object().optional(keys::remoteDraftGeneration).value_or(0);
    const bool newer = localGeneration < identity.generation;
    auto observations = storedObservations(draft);
    const auto observation = observationJSON(identity, uidValidity, uid);
    if (std::find(observations.begin(), observations.end(), observation) == observations.end()) {
        observations.push_back(observation);
    }
    auto& object = draft.object();
    object.set(keys::remoteDraftSyncStateRaw, std::string("conflict"));
    const nlohmann::json conflict{{"reason", newer ? "newerRevision" : "divergentRevision"},
                                  {"observations", observations}};
    try {
        const auto text = conflict.dump();
        object.set(keys::remoteDraftConflictData, store::Bytes(text.begin(), text.end()));
    } catch (const nlohmann::json::exception&) {
        object.set(keys::remoteDraftConflictData, std::optional<store::Bytes>());
    }
    draft.setRemoteDraftLastErrorCode(newer ? std::optional(model::RemoteDraftErrorCode::staleGeneration)
                                            : std::nullopt);
}

} // namespace

bool SyncEngine::isRemoteDraftCandidate(const model::Message& message) {
    if (!message.isLive() || !message.isDraft() || message.uid() > 0) return false;
    const auto home = message.mailbox();
    return home && model::mailboxTypeFromRawValue(home->specialUseRaw()) == model::MailboxType::drafts &&
           message.object().optional(keys::remoteDraftStableID).has_value();
}

SyncEngine::LocalDraftIndex SyncEngine::localDraftIndex(const std::vector<model::Message>& candidates) {
    LocalDraftIndex index;
    for (const auto& row : candidates) {
        if (isRemoteDraftCandidate(row)) index[*row.object().optional(keys::remoteDraftStableID)].push_back(row);
    }
    return index;
}

void SyncEngine::completeDraftRestorations(const IMAPMessageHeader& header, const model::Mailbox& mailbox,
                                           const std::vector<store::ManagedObject*>& restoringCleanups,
                                           store::ObjectContext& context) {
    if (!passesDraftGate(header, mailbox)) return;
    const auto id = field(header, idField);
    const auto generationText = field(header, generationField);
    const auto hash = field(header, hashField);
    if (!id || !generationText || !hash) return;
    const auto stableID = parseStableID(*id);
    const auto generation = parseGeneration(*generationText);
    if (!stableID || !generation) return;
    for (auto* object : restoringCleanups) {
        if (object->isDeleted()) continue;
        const model::RemoteDraftCleanup cleanup(*object);
        if (cleanup.stableID() == *stableID && cleanup.generation() == *generation &&
            equalIgnoringCase(cleanup.contentHash(), *hash)) {
            context.deleteObject(*object);
        }
    }
}

bool SyncEngine::matchServerDraftRevision(const IMAPMessageHeader& header, const model::Mailbox& mailbox,
                                          const LocalDraftIndex& drafts) {
    if (!passesDraftGate(header, mailbox)) return false;
    const auto identity = completeIdentity(header);
    const auto uidValidity = mailbox.uidValidity();
    if (!identity || !uidValidity) return false;
    const auto found = drafts.find(identity->stableID);
    if (found == drafts.end() || found->second.size() != 1) return false;
    auto draft = found->second.front();
    const auto validity = std::uint32_t(*uidValidity);
    const auto localGeneration = draft.object().optional(keys::remoteDraftGeneration).value_or(0);
    const auto localHash = draft.object().optional(keys::remoteDraftContentHash);
    const bool sameBinding =
        draft.remoteDraftServerIdentity() == std::optional(model::RemoteDraftServerIdentity{validity, header.uid});
    if (sameBinding || (localGeneration == identity->generation && localHash &&
                        equalIgnoringCase(*localHash, identity->contentHash))) {
        draft.setRemoteDraftServerIdentity(model::RemoteDraftServerIdentity{validity, header.uid});
        draft.object().set(keys::remoteDraftMailboxPath, mailbox.path());
        return true;
    }
    // An older revision the clean-up has not removed from the server yet.
    if (identity->generation < localGeneration) return true;
    recordConflict(draft, *identity, validity, header.uid);
    return false;
}

void SyncEngine::markServerDraftSynchronized(const IMAPMessageHeader& header, model::Message& row,
                                             const model::Mailbox& mailbox) {
    if (!passesDraftGate(header, mailbox) || header.identityHeadersNeedReview) return;
    const bool anyField = field(header, idField) || field(header, generationField) || field(header, hashField);
    const auto identity = completeIdentity(header);
    auto& object = row.object();
    const bool localState = object.optional(keys::remoteDraftStableID).has_value() ||
                            object.optional(keys::remoteDraftGeneration).value_or(0) > 0 ||
                            !object.optional(keys::remoteDraftContentHash).value_or("").empty();
    if (object.optional(keys::remoteDraftSyncStateRaw) == "conflict" || holdsConflict(row)) return;
    // Partial or invalid identity fields, or a row with an identity of its
    // own the server copy does not confirm.
    if (!identity && (anyField || localState)) return;
    object.set(keys::remoteDraftMailboxPath, mailbox.path());
    if (const auto validity = mailbox.uidValidity()) {
        object.set(keys::remoteDraftUIDValidityRaw, *validity);
        object.set(keys::remoteDraftUIDRaw, std::int64_t(header.uid));
    }
    object.set(keys::remoteDraftSyncStateRaw, std::string("synchronized"));
    object.set(keys::remoteDraftConflictData, std::optional<store::Bytes>());
    row.setRemoteDraftLastErrorCode(std::nullopt);
    if (identity) {
        object.set(keys::remoteDraftStableID, identity->stableID);
        object.set(keys::remoteDraftGeneration, identity->generation);
        object.set(keys::remoteDraftContentHash, identity->contentHash);
    }
}

} // namespace varek::services
