#include "varek/services/accounts/OAuth2Credentials.h"

#include <nlohmann/json.hpp>

namespace varek::services {

namespace {

using nlohmann::json;

json parseObject(std::string_view text, const char* record) {
    auto value = json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) {
        throw OAuth2DecodingError(std::string(record) + " is not a JSON object");
    }
    return value;
}

[[noreturn]] void fail(const char* record, const char* key, const char* problem) {
    throw OAuth2DecodingError(std::string(record) + ": \"" + key + "\" " + problem);
}

std::string requiredString(const json& object, const char* record, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        fail(record, key, "is missing");
    }
    if (!found->is_string()) {
        fail(record, key, "is not a string");
    }
    return found->get<std::string>();
}

std::optional<std::string> optionalString(const json& object, const char* record, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return std::nullopt;
    }
    if (!found->is_string()) {
        fail(record, key, "is not a string");
    }
    return found->get<std::string>();
}

const json& requiredNumber(const json& object, const char* record, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        fail(record, key, "is missing");
    }
    if (!found->is_number()) {
        fail(record, key, "is not a number");
    }
    return *found;
}

} // namespace

OAuth2Tokens OAuth2Tokens::decode(std::string_view text) {
    constexpr const char* record = "OAuth2 token response";
    const auto object = parseObject(text, record);
    OAuth2Tokens tokens;
    tokens.accessToken = requiredString(object, record, "access_token");
    tokens.refreshToken = optionalString(object, record, "refresh_token");
    const auto& expiresIn = requiredNumber(object, record, "expires_in");
    if (!expiresIn.is_number_integer()) {
        fail(record, "expires_in", "is not an integer");
    }
    if (expiresIn.is_number_unsigned() && expiresIn.get<std::uint64_t>() > INT64_MAX) {
        fail(record, "expires_in", "is out of range");
    }
    tokens.expiresIn = expiresIn.get<std::int64_t>();
    tokens.tokenType = requiredString(object, record, "token_type");
    tokens.scope = optionalString(object, record, "scope");
    return tokens;
}

std::string OAuth2Tokens::encode() const {
    json object = {{"access_token", accessToken}, {"expires_in", expiresIn}, {"token_type", tokenType}};
    if (refreshToken) {
        object["refresh_token"] = *refreshToken;
    }
    if (scope) {
        object["scope"] = *scope;
    }
    return object.dump();
}

ErrorPayload ErrorPayload::decode(std::string_view text) {
    constexpr const char* record = "OAuth2 error response";
    const auto object = parseObject(text, record);
    return {optionalString(object, record, "error"), optionalString(object, record, "error_description")};
}

OAuth2Credentials OAuth2Credentials::decode(std::string_view text) {
    constexpr const char* record = "OAuth2 credentials";
    const auto object = parseObject(text, record);
    OAuth2Credentials credentials;
    credentials.provider = requiredString(object, record, "provider");
    credentials.accessToken = requiredString(object, record, "accessToken");
    credentials.refreshToken = optionalString(object, record, "refreshToken");
    credentials.expirationDate = requiredNumber(object, record, "expirationDate").get<double>();
    credentials.email = requiredString(object, record, "email");
    return credentials;
}

std::string OAuth2Credentials::encode() const {
    json object = {
        {"provider", provider}, {"accessToken", accessToken}, {"expirationDate", expirationDate}, {"email", email}};
    if (refreshToken) {
        object["refreshToken"] = *refreshToken;
    }
    return object.dump();
}

OAuth2Credentials OAuth2Credentials::fromTokens(std::string provider, const OAuth2Tokens& tokens, std::string email,
                                                model::Timestamp receivedAt) {
    return {std::move(provider), tokens.accessToken, tokens.refreshToken,
            model::secondsSinceReferenceDate(receivedAt) + static_cast<double>(tokens.expiresIn), std::move(email)};
}

} // namespace varek::services
