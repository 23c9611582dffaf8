#include "varek/services/imap/IMAPMutationTypes.h"
#include "ostrel/text/Unicode.h"
#include <nlohmann/json.hpp>
#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

namespace varek::services {

namespace {

constexpr std::array<std::pair<IMAPMessageMutationCommand, std::string_view>, 4> commandNames{{
    {IMAPMessageMutationCommand::nativeMove, "nativeMove"},
    {IMAPMessageMutationCommand::copy, "copy"},
    {IMAPMessageMutationCommand::storeDeleted, "storeDeleted"},
    {IMAPMessageMutationCommand::uidExpunge, "uidExpunge"},
}};

std::int64_t saturatingAdd(std::int64_t total, std::size_t bytes) {
    constexpr auto maximum = std::numeric_limits<std::int64_t>::max();
    if (bytes > static_cast<std::uint64_t>(maximum - total)) return maximum;
    return total + static_cast<std::int64_t>(bytes);
}

std::string trimmedHeader(const IMAPMessageHeader& header, std::string_view name) {
    auto value = caseInsensitiveHeaderValue(name, header.headers);
    if (!value) throw IMAPDraftSyncError(IMAPDraftSyncError::Case::incompleteObservation);
    return std::string(ostrel::text::trimWhitespaceAndNewlines(*value));
}

std::optional<std::int64_t> parseSignedDecimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace

std::string_view rawValue(IMAPMessageMutationCommand command) {
    for (const auto& [value, name] : commandNames) {
        if (value == command) return name;
    }
    return {};
}

std::optional<IMAPMessageMutationCommand> imapMessageMutationCommandFromRawValue(std::string_view raw) {
    for (const auto& [value, name] : commandNames) {
        if (name == raw) return value;
    }
    return std::nullopt;
}

void to_json(nlohmann::json& json, IMAPMessageMutationCommand command) { json = std::string(rawValue(command)); }

void from_json(const nlohmann::json& json, IMAPMessageMutationCommand& command) {
    auto parsed = imapMessageMutationCommandFromRawValue(json.get<std::string>());
    if (!parsed) throw nlohmann::json::other_error::create(501, "unknown IMAP mutation command", &json);
    command = *parsed;
}

void to_json(nlohmann::json& json, const IMAPUIDMapping& mapping) {
    json = nlohmann::json::object();
    json["sourceUID"] = mapping.sourceUID;
    json["destinationUID"] = mapping.destinationUID;
}

void from_json(const nlohmann::json& json, IMAPUIDMapping& mapping) {
    mapping.sourceUID = json.at("sourceUID").get<std::uint32_t>();
    mapping.destinationUID = json.at("destinationUID").get<std::uint32_t>();
}

IMAPMessageMutationError::IMAPMessageMutationError(Case kind, std::optional<IMAPMessageMutationCommand> command,
                                                   std::string message)
    : std::runtime_error(message), kind_(kind), command_(command), message_(std::move(message)) {}

IMAPMessageMutationError IMAPMessageMutationError::definitivelyRejected(IMAPMessageMutationCommand command,
                                                                       std::string message) {
    return {Case::definitivelyRejected, command, std::move(message)};
}

IMAPMessageMutationError IMAPMessageMutationError::responseUnknown(IMAPMessageMutationCommand command,
                                                                  std::string message) {
    return {Case::responseUnknown, command, std::move(message)};
}

IMAPMessageMutationError IMAPMessageMutationError::mailboxEpochChanged() {
    return {Case::mailboxEpochChanged, std::nullopt,
            "The mailbox identity changed before the pending message action could be verified."};
}

IMAPDraftSyncError::IMAPDraftSyncError(Case kind)
    : std::runtime_error(kind == Case::mailboxEpochChanged ? "mailboxEpochChanged" : "incompleteObservation"),
      kind_(kind) {}

std::int64_t identityByteCount(const IMAPMessageHeader& header) {
    std::int64_t total = 0;
    for (const auto& [name, value] : header.headers) {
        total = saturatingAdd(total, name.size());
        total = saturatingAdd(total, value.size());
    }
    if (header.inReplyTo) total = saturatingAdd(total, header.inReplyTo->size());
    for (const auto& reference : header.references) total = saturatingAdd(total, reference.size());
    return total;
}

IMAPMessageHeader withoutIdentityHeaders(const IMAPMessageHeader& header) {
    IMAPMessageHeader trimmed = header;
    trimmed.inReplyTo.reset();
    trimmed.references.clear();
    trimmed.headers.clear();
    trimmed.identityHeadersNeedReview = true;
    return trimmed;
}

IMAPMessageHeader fittedToByteBudget(IMAPMessageHeader header, std::int64_t& runningTotal) {
    const auto cost = identityByteCount(header);
    if (cost <= 0) return header;
    if (cost <= identityHeaderByteBudget - runningTotal) {
        runningTotal += cost;
        return header;
    }
    return withoutIdentityHeaders(header);
}

std::vector<IMAPMessageHeader> trimmedToByteBudget(std::vector<IMAPMessageHeader> headers,
                                                   std::int64_t& runningTotal) {
    for (auto& header : headers) header = fittedToByteBudget(std::move(header), runningTotal);
    return headers;
}

void sortByUID(std::vector<IMAPMessageHeader>& headers) {
    std::stable_sort(headers.begin(), headers.end(),
                     [](const IMAPMessageHeader& a, const IMAPMessageHeader& b) { return a.uid < b.uid; });
}

RemoteDraftObservation makeRemoteDraftObservation(const IMAPMessageHeader& header, const store::Uuid& expectedID,
                                                  std::uint32_t uidValidity) {
    const IMAPDraftSyncError incomplete(IMAPDraftSyncError::Case::incompleteObservation);
    if (header.identityHeadersNeedReview) throw incomplete;
    auto stableID = store::Uuid::parse(trimmedHeader(header, "X-Varek-Draft-ID"));
    if (!stableID || *stableID != expectedID) throw incomplete;
    auto generation = parseSignedDecimal(trimmedHeader(header, "X-Varek-Draft-Generation"));
    if (!generation || *generation <= 0) throw incomplete;
    auto hash = trimmedHeader(header, "X-Varek-Draft-Hash");
    if (hash.empty()) throw incomplete;
    return {expectedID, *generation, std::move(hash), {uidValidity, header.uid}};
}

bool containsControlCharacter(std::string_view text) { return ostrel::text::containsControlCharacter(text); }

bool isASCIIDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace varek::services
