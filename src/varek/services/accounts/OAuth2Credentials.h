#pragma once
// The JSON records of the OAuth2 flow: a token response, a provider's error
// response, and the stored OAuth2 state of an account.

#include "varek/model/entities/ReferenceDate.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace varek::services {

// JSON that does not decode as the record.
class OAuth2DecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct OAuth2Tokens {
    std::string accessToken;
    std::optional<std::string> refreshToken;
    std::int64_t expiresIn = 0;
    std::string tokenType;
    std::optional<std::string> scope;

    // Unknown members are ignored; "expires_in" must be a JSON integer.
    static OAuth2Tokens decode(std::string_view json);
    std::string encode() const;

    bool operator==(const OAuth2Tokens&) const = default;
};

struct ErrorPayload {
    std::optional<std::string> error;
    std::optional<std::string> errorDescription;

    static ErrorPayload decode(std::string_view json);
};

struct OAuth2Credentials {
    // A raw provider value; an unknown text decodes and fails only when it
    // must be refreshed.
    std::string provider;
    std::string accessToken;
    std::optional<std::string> refreshToken;
    // Seconds since 2001-01-01 00:00:00 UTC, kept as stored so that a record
    // that is read and written again keeps its bytes' meaning.
    double expirationDate = 0;
    std::string email;

    static OAuth2Credentials decode(std::string_view json);
    std::string encode() const;

    // A record made from a token response received at `receivedAt`.
    static OAuth2Credentials fromTokens(std::string provider, const OAuth2Tokens& tokens, std::string email,
                                        model::Timestamp receivedAt);

    bool operator==(const OAuth2Credentials&) const = default;
};

} // namespace varek::services
