// The vault's index file format and the pure record helpers.

#include "varek/crypto/OpenPGPKeyVault.h"
#include "varek/crypto/SynchronizedOpenPGPKeyBackup.h"
#include "varek/foundation/Base64.h"

#include <nlohmann/json.hpp>

namespace varek::crypto {

using nlohmann::json;

namespace {

std::string bytesText(const OpenPGPKeyVault::Bytes& bytes) {
    return foundation::base64Encoded(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

OpenPGPKeyVault::Bytes bytesFrom(const json& value, const char* key) {
    const auto decoded = foundation::base64Decoded(value.get<std::string>());
    if (!decoded) {
        throw json::type_error::create(302, std::string("The member ") + key + " is not base64.", &value);
    }
    return {decoded->begin(), decoded->end()};
}

json encodeRecord(const OpenPGPKeyVault::Record& record) {
    json object{{"id", record.id.toUpperString()},
                {"metadata", record.metadata},
                {"publicKey", bytesText(record.publicKey)},
                {"trustRawValue", record.trustRawValue},
                {"importedFrom", record.importedFrom},
                {"updatedAt", model::secondsSinceReferenceDate(record.updatedAt)}};
    if (record.sealedPrivateKey) {
        object["sealedPrivateKey"] = bytesText(*record.sealedPrivateKey);
    }
    if (record.generatedByVarek) {
        object["generatedByVarek"] = *record.generatedByVarek;
    }
    return object;
}

OpenPGPKeyVault::Record decodeRecord(const json& object) {
    OpenPGPKeyVault::Record record;
    const auto id = store::Uuid::parse(object.at("id").get<std::string>());
    if (!id) {
        throw json::type_error::create(302, "The member id is not a UUID.", &object);
    }
    record.id = *id;
    record.metadata = object.at("metadata").get<OpenPGPKeyVault::KeyMetadata>();
    record.publicKey = bytesFrom(object.at("publicKey"), "publicKey");
    if (object.contains("sealedPrivateKey")) {
        record.sealedPrivateKey = bytesFrom(object.at("sealedPrivateKey"), "sealedPrivateKey");
    }
    record.trustRawValue = object.at("trustRawValue").get<std::int64_t>();
    record.importedFrom = object.at("importedFrom").get<std::string>();
    const auto& updatedAt = object.at("updatedAt");
    if (!updatedAt.is_number()) {
        throw json::type_error::create(302, "The member updatedAt is not a number.", &updatedAt);
    }
    const auto instant = model::finiteTimestampFromReferenceSeconds(updatedAt.get<double>());
    if (!instant) {
        throw json::type_error::create(302, "The member updatedAt is out of range.", &updatedAt);
    }
    record.updatedAt = *instant;
    if (object.contains("generatedByVarek")) {
        record.generatedByVarek = object.at("generatedByVarek").get<bool>();
    }
    return record;
}

} // namespace

KeyValidity OpenPGPKeyVault::Record::trust() const {
    return keyValidityFromRaw(trustRawValue).value_or(KeyValidity::unknown);
}

bool OpenPGPKeyVault::Record::isGeneratedByVarek() const {
    return generatedByVarek.value_or(false) || importedFrom == generatedSource;
}

std::string OpenPGPKeyVault::encodeIndex(const Index& index) {
    json records = json::array();
    for (const auto& record : index.records) {
        records.push_back(encodeRecord(record));
    }
    return json{{"schemaVersion", index.schemaVersion}, {"records", std::move(records)}}.dump();
}

OpenPGPKeyVault::Index OpenPGPKeyVault::decodeIndex(std::string_view text) {
    const auto document = json::parse(text);
    Index index;
    index.schemaVersion = document.at("schemaVersion").get<std::int64_t>();
    const auto& records = document.at("records");
    if (!records.is_array()) {
        throw json::type_error::create(302, "The member records is not an array.", &records);
    }
    for (const auto& record : records) {
        index.records.push_back(decodeRecord(record));
    }
    return index;
}

std::set<std::string> OpenPGPKeyVault::lookupIdentifiers(const KeyMetadata& metadata) {
    std::set<std::string> identifiers;
    const auto add = [&](std::string_view text) {
        if (auto normalized = normalizeFingerprint(text); !normalized.empty()) {
            identifiers.insert(std::move(normalized));
        }
    };
    add(metadata.fingerprint);
    add(metadata.keyID);
    for (const auto& identifier : metadata.keyIdentifiers.value_or(std::vector<std::string>{})) {
        add(identifier);
    }
    return identifiers;
}

std::optional<OpenPGPKeyVault::KeyMetadata> OpenPGPKeyVault::refreshedLegacyMetadata(const KeyMetadata& stored,
                                                                                    const KeyMetadata& inspected) {
    const auto storedFingerprint = normalizeFingerprint(stored.fingerprint);
    if (stored.keyIdentifiers || !inspected.keyIdentifiers || inspected.keyIdentifiers->empty() ||
        storedFingerprint.empty() || storedFingerprint != normalizeFingerprint(inspected.fingerprint)) {
        return std::nullopt;
    }
    std::vector<std::string> identifiers;
    const auto add = [&](std::string_view text) {
        auto normalized = normalizeFingerprint(text);
        if (!normalized.empty() && std::find(identifiers.begin(), identifiers.end(), normalized) == identifiers.end()) {
            identifiers.push_back(std::move(normalized));
        }
    };
    add(inspected.fingerprint);
    add(inspected.keyID);
    for (const auto& identifier : *inspected.keyIdentifiers) {
        add(identifier);
    }
    if (std::find(identifiers.begin(), identifiers.end(), storedFingerprint) == identifiers.end()) {
        return std::nullopt;
    }
    auto refreshed = stored;
    refreshed.keyIdentifiers = std::move(identifiers);
    return refreshed;
}

bool OpenPGPKeyVault::isSameRevision(const Record& a, const Record& b) {
    return a.id == b.id && a.updatedAt == b.updatedAt && a.publicKey == b.publicKey &&
           a.sealedPrivateKey == b.sealedPrivateKey;
}

OpenPGPKeyVaultRollbackError::OpenPGPKeyVaultRollbackError(std::string operation, std::exception_ptr underlying,
                                                           std::exception_ptr rollback)
    : operation_(std::move(operation)), underlying_(std::move(underlying)), rollback_(std::move(rollback)) {
    description_ = operation_;
    const auto describe = [](const std::exception_ptr& error) -> std::string {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& caught) {
            return caught.what();
        } catch (...) {
            return "unknown error";
        }
    };
    if (underlying_) {
        description_ += ": " + describe(underlying_);
    }
    if (rollback_) {
        description_ += " (undoing it failed too: " + describe(rollback_) + ")";
    }
}

} // namespace varek::crypto
