#include "varek/crypto/EmbeddedOpenPGPBridge.h"

#include "openpgp/bridge/VarekOpenPGPBridge.h"
#include "varek/crypto/OpenPGPEngineError.h"

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include <cstring>
#include <ostream>
#include <streambuf>

namespace varek::crypto {

namespace {

using nlohmann::json;
using Bridge = EmbeddedOpenPGPBridge;

template <typename T>
void putOptional(json& out, const char* key, const std::optional<T>& value) {
    if (value) out[key] = *value;
}

// A null reads like an absent key, as optionals decode elsewhere.
template <typename T>
void getOptional(const json& in, const char* key, std::optional<T>& value) {
    const auto found = in.find(key);
    if (found == in.end() || found->is_null()) {
        value.reset();
        return;
    }
    value = found->template get<T>();
}

void wipeAndClear(std::string& text) {
    if (text.capacity() > 0) OPENSSL_cleanse(text.data(), text.capacity());
    text.clear();
}

struct TextWiper {
    std::string& text;
    ~TextWiper() { wipeAndClear(text); }
};

void wipeStrings(json& value) {
    if (value.is_string()) {
        wipeAndClear(value.get_ref<std::string&>());
    } else if (value.is_structured()) {
        for (auto& entry : value)
            wipeStrings(entry);
    }
}

// The parsed or built tree holds copies of passphrases and keys; they are
// wiped before the tree goes.
struct TreeWiper {
    json& tree;
    ~TreeWiper() { wipeStrings(tree); }
};

// Counts what the serialiser writes, so the text can be reserved at its
// final size and never regrown (a regrown buffer leaves an unwiped copy).
class CountingBuffer : public std::streambuf {
public:
    std::size_t count = 0;

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) ++count;
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char*, std::streamsize n) override {
        count += static_cast<std::size_t>(n);
        return n;
    }
};

class AppendingBuffer : public std::streambuf {
public:
    explicit AppendingBuffer(std::string& out) : out_(out) {}

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) out_.push_back(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        out_.append(s, static_cast<std::size_t>(n));
        return n;
    }

private:
    std::string& out_;
};

std::string encodedRequest(const json& tree) {
    CountingBuffer counter;
    std::ostream(&counter) << tree;
    std::string text;
    text.reserve(counter.count + 1);
    AppendingBuffer appender(text);
    std::ostream(&appender) << tree;
    return text;
}

} // namespace

void to_json(json& out, const Bridge::Request& r) {
    out = json::object();
    out["operation"] = r.operation;
    putOptional(out, "data", r.data);
    putOptional(out, "signature", r.signature);
    putOptional(out, "keys", r.keys);
    putOptional(out, "privateKeys", r.privateKeys);
    putOptional(out, "passphrases", r.passphrases);
    putOptional(out, "signerKey", r.signerKey);
    putOptional(out, "signerPassphrase", r.signerPassphrase);
    putOptional(out, "armor", r.armor);
    putOptional(out, "textMode", r.textMode);
    putOptional(out, "signatureKind", r.signatureKind);
    putOptional(out, "name", r.name);
    putOptional(out, "email", r.email);
    putOptional(out, "lifetimeSeconds", r.lifetimeSeconds);
    putOptional(out, "newPassphrase", r.newPassphrase);
    putOptional(out, "userID", r.userID);
    putOptional(out, "reason", r.reason);
    putOptional(out, "reasonCode", r.reasonCode);
    putOptional(out, "subkeyKind", r.subkeyKind);
}

void to_json(json& out, const Bridge::KeyMetadata& k) {
    out = json::object();
    out["fingerprint"] = k.fingerprint;
    out["keyID"] = k.keyID;
    putOptional(out, "keyIdentifiers", k.keyIdentifiers);
    out["userIDs"] = k.userIDs;
    out["algorithm"] = k.algorithm;
    out["keySize"] = k.keySize;
    out["createdAt"] = k.createdAt;
    putOptional(out, "expiresAt", k.expiresAt);
    out["hasSecretKey"] = k.hasSecretKey;
    out["isLocked"] = k.isLocked;
    out["isRevoked"] = k.isRevoked;
    out["isExpired"] = k.isExpired;
    out["canEncrypt"] = k.canEncrypt;
    out["canSign"] = k.canSign;
    out["packetVersion"] = k.packetVersion;
}

void from_json(const json& in, Bridge::KeyMetadata& k) {
    k.fingerprint = in.at("fingerprint").get<std::string>();
    k.keyID = in.at("keyID").get<std::string>();
    getOptional(in, "keyIdentifiers", k.keyIdentifiers);
    k.userIDs = in.at("userIDs").get<std::vector<std::string>>();
    k.algorithm = in.at("algorithm").get<std::string>();
    k.keySize = in.at("keySize").get<std::int64_t>();
    k.createdAt = in.at("createdAt").get<std::int64_t>();
    getOptional(in, "expiresAt", k.expiresAt);
    k.hasSecretKey = in.at("hasSecretKey").get<bool>();
    k.isLocked = in.at("isLocked").get<bool>();
    k.isRevoked = in.at("isRevoked").get<bool>();
    k.isExpired = in.at("isExpired").get<bool>();
    k.canEncrypt = in.at("canEncrypt").get<bool>();
    k.canSign = in.at("canSign").get<bool>();
    k.packetVersion = in.at("packetVersion").get<std::int64_t>();
}

void from_json(const json& in, Bridge::Response& r) {
    r.ok = in.at("ok").get<bool>();
    getOptional(in, "error", r.error);
    getOptional(in, "version", r.version);
    getOptional(in, "data", r.data);
    getOptional(in, "publicKey", r.publicKey);
    getOptional(in, "privateKey", r.privateKey);
    getOptional(in, "key", r.key);
    getOptional(in, "wasSigned", r.wasSigned);
    getOptional(in, "signatureValid", r.signatureValid);
    getOptional(in, "signerKeyID", r.signerKeyID);
    getOptional(in, "signatureDate", r.signatureDate);
    getOptional(in, "signatureState", r.signatureState);
}

Bridge::Response EmbeddedOpenPGPBridge::execute(const Request& request) {
    return execute(request, CInterface{VarekOpenPGPExecute, VarekOpenPGPFree});
}

Bridge::Response EmbeddedOpenPGPBridge::execute(const Request& request, const CInterface& bridge) {
    // An encoder failure is not the bridge's fault and propagates unchanged.
    json requestTree = request;
    TreeWiper requestTreeWiper{requestTree};
    std::string text = encodedRequest(requestTree);
    TextWiper requestWiper{text};
    if (text.size() > maximumRequestSize) {
        throw OpenPGPEngineError::operationFailed("OpenPGP request exceeds the size limit.");
    }
    // A std::string keeps the zero byte after its text that the C interface
    // needs.
    char* result = bridge.execute(text.c_str());
    wipeAndClear(text);
    if (result == nullptr) throw OpenPGPEngineError::malformedResponse();
    std::string bytes(result);
    TextWiper responseWiper{bytes};
    bridge.release(result);

    Response response;
    json responseTree;
    TreeWiper responseTreeWiper{responseTree};
    try {
        responseTree = json::parse(bytes);
        responseTree.get_to(response);
    } catch (const json::exception&) {
        throw OpenPGPEngineError::malformedResponse();
    }
    if (!response.ok) {
        throw OpenPGPEngineError::operationFailed(response.error.value_or("OpenPGP operation failed."));
    }
    return response;
}

} // namespace varek::crypto
