#include "openpgp/bridge/BridgeRecords.h"

#include "openpgp/bridge/BoundedDecoding.h"
#include "openpgp/bridge/WireBase64.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace openpgp::bridge {

namespace {

// A JSON string. Bytes that are not UTF-8 become U+FFFD, so a user ID in
// another encoding costs its own bytes, not the whole response.
void appendString(std::string& out, std::string_view text) {
    out.push_back('"');
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x80) {
            const auto length = utf8SequenceLength(text, i);
            if (length == 0) {
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (byte < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
                out += escaped;
            } else {
                out.push_back(static_cast<char>(byte));
            }
        }
        ++i;
    }
    out.push_back('"');
}

void appendMember(std::string& out, const char* key) {
    if (out.size() > 1) out.push_back(',');
    out.push_back('"');
    out += key;
    out += "\":";
}

void appendStringList(std::string& out, const std::vector<std::string>& values) {
    out.push_back('[');
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out.push_back(',');
        appendString(out, values[i]);
    }
    out.push_back(']');
}

std::string metadataJSON(const KeyMetadata& key) {
    std::string out = "{";
    auto text = [&](const char* name, const std::string& value) {
        appendMember(out, name);
        appendString(out, value);
    };
    auto number = [&](const char* name, std::int64_t value) {
        appendMember(out, name);
        out += std::to_string(value);
    };
    auto flag = [&](const char* name, bool value) {
        appendMember(out, name);
        out += value ? "true" : "false";
    };
    text("fingerprint", key.fingerprint);
    text("keyID", key.keyID);
    if (!key.keyIdentifiers.empty()) {
        appendMember(out, "keyIdentifiers");
        appendStringList(out, key.keyIdentifiers);
    }
    appendMember(out, "userIDs");
    appendStringList(out, key.userIDs);
    text("algorithm", key.algorithm);
    number("keySize", key.keySize);
    number("createdAt", key.createdAt);
    if (key.expiresAt) number("expiresAt", *key.expiresAt);
    flag("hasSecretKey", key.hasSecretKey);
    flag("isLocked", key.isLocked);
    flag("isRevoked", key.isRevoked);
    flag("isExpired", key.isExpired);
    flag("canEncrypt", key.canEncrypt);
    flag("canSign", key.canSign);
    number("packetVersion", key.packetVersion);
    out.push_back('}');
    return out;
}

} // namespace

// The base64 fields may carry a private key; they are written verbatim (base64
// needs no escaping) into one buffer of the final size, so the text is never
// regrown and no unwiped partial copy is left behind.
ResponseText::ResponseText(const Response& response) : response_(response) {
    head_ = "{";
    appendMember(head_, "ok");
    head_ += response.ok ? "true" : "false";
    if (!response.error.empty()) {
        appendMember(head_, "error");
        appendString(head_, response.error);
    }
    if (!response.version.empty()) {
        appendMember(head_, "version");
        appendString(head_, response.version);
    }

    tail_ = "{";
    if (response.key) {
        appendMember(tail_, "key");
        tail_ += metadataJSON(*response.key);
    }
    if (response.wasSigned) appendMember(tail_, "wasSigned"), tail_ += "true";
    if (response.signatureValid) appendMember(tail_, "signatureValid"), tail_ += "true";
    if (!response.signerKeyID.empty()) appendMember(tail_, "signerKeyID"), appendString(tail_, response.signerKeyID);
    if (response.signatureDate != 0) {
        appendMember(tail_, "signatureDate");
        tail_ += std::to_string(response.signatureDate);
    }
    if (!response.signatureState.empty()) {
        appendMember(tail_, "signatureState");
        appendString(tail_, response.signatureState);
    }
    tail_.erase(0, 1); // the brace only marked the text as started

    size_ = head_.size() + (tail_.empty() ? 0 : tail_.size() + 1) + 1;
    for (const auto& [key, value] : secrets()) {
        if (!value->empty()) size_ += std::string_view(key).size() + value->size() + 6;
    }
    if (!response.binaryData.empty())
        size_ += std::string_view("data").size() + base64Length(response.binaryData.size()) + 6;
}

std::array<std::pair<const char*, const WipedString*>, 3> ResponseText::secrets() const {
    return {{{"data", &response_.data}, {"publicKey", &response_.publicKey}, {"privateKey", &response_.privateKey}}};
}

void ResponseText::writeTo(char* out) const {
    auto put = [&out](std::string_view text) {
        std::memcpy(out, text.data(), text.size());
        out += text.size();
    };
    put(head_);
    if (!response_.binaryData.empty()) {
        put(",\"data\":\"");
        writeBase64(response_.binaryData, out);
        out += base64Length(response_.binaryData.size());
        put("\"");
    }
    for (const auto& [key, value] : secrets()) {
        if (value->empty()) continue;
        put(",\"");
        put(key);
        put("\":\"");
        put(*value);
        put("\"");
    }
    if (!tail_.empty()) {
        put(",");
        put(tail_);
    }
    put("}");
}

WipedString encodeResponse(const Response& response) {
    const ResponseText text(response);
    WipedString out(text.size(), '\0');
    text.writeTo(out.data());
    return out;
}

} // namespace openpgp::bridge
