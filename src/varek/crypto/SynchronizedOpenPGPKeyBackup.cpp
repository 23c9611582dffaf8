#include "varek/crypto/SynchronizedOpenPGPKeyBackup.h"

#include "varek/foundation/Base64.h"
#include "varek/foundation/UnicodeText.h"
#include "varek/model/entities/RecordJson.h"

#include <algorithm>

namespace varek::crypto {

namespace {

// Full-width digits and letters count as hexadecimal digits too; they stay
// full-width, so a fingerprint holding them is kept but never valid.
constexpr char32_t fullWidthZero = 0xFF10;
constexpr char32_t fullWidthUpperA = 0xFF21;
constexpr char32_t fullWidthLowerA = 0xFF41;

std::optional<char32_t> upperHexDigit(char32_t c) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) {
        return c;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 'A';
    }
    if ((c >= fullWidthZero && c < fullWidthZero + 10) || (c >= fullWidthUpperA && c < fullWidthUpperA + 6)) {
        return c;
    }
    if (c >= fullWidthLowerA && c < fullWidthLowerA + 6) {
        return c - fullWidthLowerA + fullWidthUpperA;
    }
    return std::nullopt;
}

std::string base64Text(const std::vector<std::uint8_t>& bytes) {
    return foundation::base64Encoded({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

std::vector<std::uint8_t> requiredBytes(const nlohmann::json& object, const char* key) {
    auto decoded = foundation::base64Decoded(model::json::requiredString(object, key));
    if (!decoded) {
        throw model::RecordDecodingError(std::string("The key \"") + key + "\" is not base64.");
    }
    return {decoded->begin(), decoded->end()};
}

model::Timestamp requiredFiniteDate(const nlohmann::json& object, const char* key) {
    auto instant = model::finiteTimestampFromReferenceSeconds(model::json::requiredNumber(object, key));
    if (!instant) {
        throw model::RecordDecodingError(std::string("The key \"") + key + "\" is not a finite date.");
    }
    return *instant;
}

bool isKeyMaterialSize(std::size_t size) { return size >= 1 && size <= SynchronizedOpenPGPKeyBackup::maximumKeyBytes; }

} // namespace

std::string normalizeFingerprint(std::string_view text) {
    std::string result;
    for (std::size_t offset = 0; offset < text.size();) {
        const auto scalar = foundation::nextScalar(text, offset);
        if (scalar < 0) {
            continue;
        }
        if (auto digit = upperHexDigit(static_cast<char32_t>(scalar))) {
            ostrel::text::appendUTF8(result, *digit);
        }
    }
    return result;
}

bool SynchronizedOpenPGPKeyBackup::isValidFingerprint(std::string_view fingerprint) {
    if (fingerprint.size() != 32 && fingerprint.size() != 40 && fingerprint.size() != 64) {
        return false;
    }
    return std::all_of(fingerprint.begin(), fingerprint.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

bool SynchronizedOpenPGPKeyBackup::isValid() const {
    if (version != 1 || !isValidFingerprint(fingerprint)) {
        return false;
    }
    const auto found = metadata.is_object() ? metadata.find("fingerprint") : metadata.end();
    if (found == metadata.end() || !found->is_string() ||
        normalizeFingerprint(found->get<std::string>()) != fingerprint) {
        return false;
    }
    return isKeyMaterialSize(publicKey.size()) && isKeyMaterialSize(protectedPrivateKey.size()) && !passphrase.empty();
}

std::string SynchronizedOpenPGPKeyBackup::itemKey() const {
    return std::string(keyPrefix) + normalizeFingerprint(fingerprint);
}

std::string SynchronizedOpenPGPKeyBackup::encoded() const {
    const nlohmann::json object = {
        {"version", version},
        {"recordID", recordID.toUpperString()},
        {"fingerprint", fingerprint},
        {"metadata", metadata},
        {"publicKey", base64Text(publicKey)},
        {"protectedPrivateKey", base64Text(protectedPrivateKey)},
        {"passphrase", base64Text(passphrase)},
        {"updatedAt", model::json::timestampValue(updatedAt)},
    };
    return model::encodeRecordJson(object);
}

SynchronizedOpenPGPKeyBackup SynchronizedOpenPGPKeyBackup::decode(std::string_view json) {
    namespace j = model::json;
    const auto object = model::parseRecordJson(json);
    SynchronizedOpenPGPKeyBackup backup;
    backup.version = j::requiredInteger(object, "version");
    backup.recordID = j::requiredUuid(object, "recordID");
    backup.fingerprint = j::requiredString(object, "fingerprint");
    backup.metadata = j::requiredValue(object, "metadata");
    if (!backup.metadata.is_object() || !backup.metadata.contains("fingerprint") ||
        !backup.metadata["fingerprint"].is_string()) {
        throw model::RecordDecodingError("The key \"metadata\" holds no key metadata.");
    }
    backup.publicKey = requiredBytes(object, "publicKey");
    backup.protectedPrivateKey = requiredBytes(object, "protectedPrivateKey");
    backup.passphrase = requiredBytes(object, "passphrase");
    backup.updatedAt = requiredFiniteDate(object, "updatedAt");
    return backup;
}

SynchronizedOpenPGPKeyTombstone SynchronizedOpenPGPKeyTombstone::make(std::string_view fingerprint,
                                                                      model::Timestamp deletedAt) {
    return {1, normalizeFingerprint(fingerprint), deletedAt};
}

bool SynchronizedOpenPGPKeyTombstone::isValid() const {
    return version == 1 && SynchronizedOpenPGPKeyBackup::isValidFingerprint(fingerprint);
}

std::string SynchronizedOpenPGPKeyTombstone::itemKey() const { return std::string(keyPrefix) + fingerprint; }

std::string SynchronizedOpenPGPKeyTombstone::encoded() const {
    const nlohmann::json object = {
        {"version", version},
        {"fingerprint", fingerprint},
        {"deletedAt", model::json::timestampValue(deletedAt)},
    };
    return model::encodeRecordJson(object);
}

SynchronizedOpenPGPKeyTombstone SynchronizedOpenPGPKeyTombstone::decode(std::string_view json) {
    namespace j = model::json;
    const auto object = model::parseRecordJson(json);
    SynchronizedOpenPGPKeyTombstone tombstone;
    tombstone.version = j::requiredInteger(object, "version");
    tombstone.fingerprint = j::requiredString(object, "fingerprint");
    tombstone.deletedAt = requiredFiniteDate(object, "deletedAt");
    return tombstone;
}

} // namespace varek::crypto
