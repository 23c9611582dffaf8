#include "varek/model/threading/ConversationIdentity.h"

#include "varek/foundation/UnicodeText.h"
#include "varek/model/entities/SHA256Digest.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <map>

namespace varek::model {
namespace {

// One constant for every writer and reader of identity digests; changing it
// only makes every message be indexed once more.
constexpr std::string_view digestLabel = "varek.conversation-identity";
static_assert(digestLabel.size() == 27);

bool isSeparator(UChar32 scalar) { return scalar == ',' || foundation::isWhitespaceOrNewline(scalar); }

bool splitAtSeparators(std::string_view text, const std::function<bool(std::string_view)>& handler) {
    std::size_t offset = 0;
    std::size_t runStart = 0;
    while (offset < text.size()) {
        std::size_t scalarStart = offset;
        UChar32 scalar = foundation::nextScalar(text, offset);
        if (isSeparator(scalar)) {
            if (scalarStart > runStart && !handler(text.substr(runStart, scalarStart - runStart))) return false;
            runStart = offset;
        }
    }
    if (text.size() > runStart) return handler(text.substr(runStart));
    return true;
}

// Canonically equivalent identifiers count as one; ASCII (the usual case)
// is its own canonical form.
std::string canonicalKey(const std::string& text) {
    bool ascii = true;
    for (unsigned char c : text) {
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) return text;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return text;
    icu::UnicodeString normalized =
        nfc->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size()))), status);
    if (U_FAILURE(status)) return text;
    std::string key;
    normalized.toUTF8String(key);
    return key;
}

} // namespace

bool forEachIdentifierToken(std::string_view text, const std::function<bool(std::string_view)>& handler) {
    std::size_t position = 0;
    bool handedOver = false;
    while (true) {
        std::size_t open = text.find('<', position);
        std::size_t close = open == std::string_view::npos ? std::string_view::npos : text.find('>', open + 1);
        if (close == std::string_view::npos) {
            if (handedOver) return true;
            return splitAtSeparators(text, handler);
        }
        handedOver = true;
        if (!handler(text.substr(open, close - open + 1))) return false;
        position = close + 1;
        if (position >= text.size()) return true;
    }
}

std::optional<std::string> normalizedMessageID(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::string trimmed = foundation::trimmingWhitespaceAndNewlines(*value);
    if (trimmed.empty()) return std::nullopt;
    std::string_view inner = trimmed;
    if (!inner.empty() && inner.front() == '<') inner.remove_prefix(1);
    if (!inner.empty() && inner.back() == '>') inner.remove_suffix(1);
    std::string retrimmed = foundation::trimmingWhitespaceAndNewlines(inner);
    if (retrimmed.empty()) return std::nullopt;
    return foundation::lowercased(retrimmed);
}

namespace {

bool isUsableIdentifier(const std::optional<std::string>& normalized) {
    return normalized && normalized->size() <= ConversationIdentityLimits::maximumIdentifierBytes &&
           !foundation::containsControlCharacter(*normalized);
}

} // namespace

std::optional<std::string_view> firstMessageIdentifierToken(std::string_view text) {
    std::optional<std::string_view> found;
    forEachIdentifierToken(text, [&](std::string_view token) {
        if (!isUsableIdentifier(normalizedMessageID(std::string(token)))) return true;
        found = token;
        return false;
    });
    return found;
}

bool threadKeyNamesMessage(std::string_view key) {
    return !key.starts_with(subjectThreadKeyPrefix) && isUsableIdentifier(normalizedMessageID(std::string(key)));
}

std::optional<ConversationIdentity> computeConversationIdentity(const std::optional<std::string>& messageId,
                                                                const std::optional<std::string>& inReplyTo,
                                                                const std::vector<std::string>& references) {
    using Limits = ConversationIdentityLimits;
    if (references.size() > Limits::maximumReferences) return std::nullopt;

    std::vector<std::string_view> values;
    if (messageId) values.push_back(*messageId);
    if (inReplyTo) values.push_back(*inReplyTo);
    for (const auto& reference : references)
        values.push_back(reference);

    std::size_t totalBytes = 0;
    for (std::string_view value : values) {
        totalBytes += value.size();
        if (totalBytes > Limits::maximumRawBytes || foundation::containsControlCharacter(value)) return std::nullopt;
    }

    // Canonical key -> the first spelling seen.
    std::map<std::string, std::string> identifiers;
    bool failed = false;
    for (std::string_view value : values) {
        forEachIdentifierToken(value, [&](std::string_view token) {
            auto normalized = normalizedMessageID(std::string(token));
            if (!normalized || normalized->size() > Limits::maximumIdentifierBytes) {
                failed = true;
                return false;
            }
            std::string key = canonicalKey(*normalized);
            identifiers.emplace(std::move(key), std::move(*normalized));
            if (identifiers.size() > Limits::maximumIdentifiers) {
                failed = true;
                return false;
            }
            return true;
        });
        if (failed) return std::nullopt;
    }

    SHA256Hasher hasher;
    hasher.update(digestLabel);
    ConversationIdentity identity;
    identity.identifiers.reserve(identifiers.size());
    for (auto& [key, identifier] : identifiers) {
        std::uint32_t length = std::uint32_t(identifier.size());
        unsigned char prefix[4] = {static_cast<unsigned char>(length >> 24), static_cast<unsigned char>(length >> 16),
                                   static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
        hasher.update(prefix, sizeof prefix);
        hasher.update(identifier);
        identity.identifiers.push_back(std::move(identifier));
    }
    identity.digest = hasher.finish().hexText();
    return identity;
}

std::string conversationFingerprint(std::string_view accountIDText, std::string_view digest) {
    std::string fingerprint = foundation::asciiLowercased(accountIDText);
    fingerprint += ':';
    fingerprint += digest;
    return fingerprint;
}

} // namespace varek::model
