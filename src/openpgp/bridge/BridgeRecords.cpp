#include "openpgp/bridge/BridgeRecords.h"

#include "openpgp/bridge/BridgeError.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace openpgp::bridge {

namespace {

using nlohmann::json;

[[noreturn]] void invalidField(std::string_view key, std::string_view expected) {
    throw BridgeError("Invalid request: field \"" + std::string(key) + "\" must be " + std::string(expected));
}

// Moves the text out of the parsed tree so that no second copy of a secret
// outlives the call.
template <typename Text>
void readString(json& value, std::string_view key, Text& target) {
    if (!value.is_string()) invalidField(key, "a string");
    target = Text(std::move(value.get_ref<std::string&>()));
}

void readStrings(json& value, std::string_view key, std::vector<WipedString>& target) {
    if (!value.is_array()) invalidField(key, "a list of strings");
    target.clear();
    target.reserve(value.size());
    for (auto& entry : value) {
        if (!entry.is_string()) invalidField(key, "a list of strings");
        target.emplace_back(std::move(entry.get_ref<std::string&>()));
    }
}

void readBool(const json& value, std::string_view key, bool& target) {
    if (!value.is_boolean()) invalidField(key, "a boolean");
    target = value.get<bool>();
}

template <typename Integer>
void readInteger(const json& value, std::string_view key, Integer& target) {
    constexpr auto low = std::numeric_limits<Integer>::min();
    constexpr auto high = std::numeric_limits<Integer>::max();
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(high)) invalidField(key, "an integer in range");
        target = static_cast<Integer>(number);
    } else if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number < low || number > high) invalidField(key, "an integer in range");
        target = static_cast<Integer>(number);
    } else {
        invalidField(key, "an integer");
    }
}

void wipeStrings(json& value) {
    if (value.is_string()) {
        clearBytes(value.get_ref<std::string&>());
    } else if (value.is_structured()) {
        for (auto& entry : value)
            wipeStrings(entry);
    }
}

// Wipes whatever the parsed tree still holds (fields of unknown keys, and
// everything when a later field fails) when the parse ends.
struct TreeWiper {
    json& tree;
    ~TreeWiper() { wipeStrings(tree); }
};

void readField(Request& request, const std::string& key, json& value) {
    if (value.is_null()) return; // a null reads like an absent field
    if (key == "operation")
        readString(value, key, request.operation);
    else if (key == "data")
        readString(value, key, request.data);
    else if (key == "signature")
        readString(value, key, request.signature);
    else if (key == "keys")
        readStrings(value, key, request.keys);
    else if (key == "privateKeys")
        readStrings(value, key, request.privateKeys);
    else if (key == "passphrases")
        readStrings(value, key, request.passphrases);
    else if (key == "signerKey")
        readString(value, key, request.signerKey);
    else if (key == "signerPassphrase")
        readString(value, key, request.signerPassphrase);
    else if (key == "armor")
        readBool(value, key, request.armor);
    else if (key == "textMode")
        readBool(value, key, request.textMode);
    else if (key == "signatureKind")
        readString(value, key, request.signatureKind);
    else if (key == "name")
        readString(value, key, request.name);
    else if (key == "email")
        readString(value, key, request.email);
    else if (key == "lifetimeSeconds")
        readInteger(value, key, request.lifetimeSeconds);
    else if (key == "newPassphrase")
        readString(value, key, request.newPassphrase);
    else if (key == "userID")
        readString(value, key, request.userID);
    else if (key == "reason")
        readString(value, key, request.reason);
    else if (key == "reasonCode")
        readInteger(value, key, request.reasonCode);
    else if (key == "subkeyKind")
        readString(value, key, request.subkeyKind);
}

json metadataJSON(const KeyMetadata& key) {
    json out = json::object();
    out["fingerprint"] = key.fingerprint;
    out["keyID"] = key.keyID;
    if (!key.keyIdentifiers.empty()) out["keyIdentifiers"] = key.keyIdentifiers;
    out["userIDs"] = key.userIDs;
    out["algorithm"] = key.algorithm;
    out["keySize"] = key.keySize;
    out["createdAt"] = key.createdAt;
    if (key.expiresAt) out["expiresAt"] = *key.expiresAt;
    out["hasSecretKey"] = key.hasSecretKey;
    out["isLocked"] = key.isLocked;
    out["isRevoked"] = key.isRevoked;
    out["isExpired"] = key.isExpired;
    out["canEncrypt"] = key.canEncrypt;
    out["canSign"] = key.canSign;
    out["packetVersion"] = key.packetVersion;
    return out;
}

} // namespace

Request parseRequest(std::string_view text) {
    json tree;
    TreeWiper wiper{tree};
    try {
        tree = json::parse(text.begin(), text.end());
    } catch (const json::exception& error) {
        throw BridgeError(std::string("Invalid request: ") + error.what());
    }
    if (!tree.is_object()) throw BridgeError("Invalid request: the request must be a JSON object");
    Request request;
    for (auto& [key, value] : tree.items())
        readField(request, key, value);
    return request;
}

WipedString encodeResponse(const Response& response) {
    json out = json::object();
    TreeWiper wiper{out};
    out["ok"] = response.ok;
    auto put = [&](const char* key, const std::string& value) {
        if (!value.empty()) out[key] = value;
    };
    put("error", response.error);
    put("version", response.version);
    put("data", response.data);
    put("publicKey", response.publicKey);
    put("privateKey", response.privateKey);
    if (response.key) out["key"] = metadataJSON(*response.key);
    if (response.wasSigned) out["wasSigned"] = true;
    if (response.signatureValid) out["signatureValid"] = true;
    put("signerKeyID", response.signerKeyID);
    if (response.signatureDate != 0) out["signatureDate"] = response.signatureDate;
    put("signatureState", response.signatureState);
    return WipedString(out.dump(-1, ' ', false, json::error_handler_t::replace));
}

} // namespace openpgp::bridge
