#include "varek/services/accounts/OAuth2Credentials.h"
#include "varek/services/accounts/OAuth2Provider.h"
#include "varek/services/accounts/OAuth2Service.h"

#include <gtest/gtest.h>

#include <map>

using namespace varek::services;
using nlohmann::json;

namespace {

const std::string googleID = "1234-abc.apps.googleusercontent.com";
const std::string googleScheme = "com.googleusercontent.apps.1234-abc";

ApplicationInfo info(json properties, std::map<std::string, std::string> environment = {}) {
    return {std::move(properties), [environment](const std::string& name) -> std::optional<std::string> {
                const auto found = environment.find(name);
                return found == environment.end() ? std::nullopt : std::optional(found->second);
            }};
}

json enabled(json properties = json::object()) {
    properties["VAREK_OAUTH_MODE"] = "enabled";
    return properties;
}

TEST(OAuth2ConfigurationTests, TheModeIsOnOnlyForTheWordEnabled) {
    const std::vector<std::pair<json, bool>> cases = {
        {" Enabled \n", true}, {"ENABLED", true},   {"en\tabled", false}, {"on", false},
        {"true", false},       {"disabled", false}, {true, false},        {json(), false},
    };
    for (const auto& [mode, expected] : cases) {
        json properties = json::object();
        if (!mode.is_null()) {
            properties["VAREK_OAUTH_MODE"] = mode;
        }
        EXPECT_EQ(OAuth2Service::isOAuthEnabled(info(properties)), expected) << mode.dump();
    }
}

TEST(OAuth2ConfigurationTests, PlaceholderAndMalformedClientIdentifiersAreRefused) {
    const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
        {std::nullopt, false},
        {"", false},
        {"YOUR_CLIENT_ID", false},
        {"Your_id", false},
        {"$(OAUTH_GOOGLE_CLIENT_ID)", false},
        {"abc-change_me", false},
        {"myPlaceholderId", false},
        {"ci_validation_only-123", false},
        {"abc def", false},
        {"abc\n", false},
        {"abcyour_def", true},
        {"Client-ID.123", true},
    };
    for (const auto& [value, usable] : cases) {
        EXPECT_EQ(OAuth2Service::configuredClientID(value), usable ? *value : "") << value.value_or("<none>");
    }
}

TEST(OAuth2ConfigurationTests, TheEnvironmentFillsOnlyAMissingOrPlaceholderEntry) {
    const std::string key = "OAUTH_YAHOO_CLIENT_ID";
    EXPECT_EQ(OAuth2Service::resolvedClientID(key, info(enabled({{key, "YOUR_ID"}}), {{key, "env-id"}})), "env-id");
    EXPECT_EQ(OAuth2Service::resolvedClientID(key, info(enabled(), {{key, "env-id"}})), "env-id");
    EXPECT_EQ(OAuth2Service::resolvedClientID(key, info(enabled({{key, "list-id"}}), {{key, "env-id"}})), "list-id");
    EXPECT_EQ(OAuth2Service::resolvedClientID(key, info(enabled({{key, 42}}), {{key, "env-id"}})), "env-id");
    EXPECT_EQ(OAuth2Service::resolvedClientID(key, info({{key, "list-id"}}, {{key, "env-id"}})), "");
    EXPECT_EQ(OAuth2Service::resolvedClientID(key, info(enabled({{key, "YOUR_ID"}}), {{key, "a b"}})), "");
}

TEST(OAuth2ConfigurationTests, GoogleNeedsAWellFormedIdentifierWhoseSchemeIsRegistered) {
    const json registered = {{"CFBundleURLTypes", json::array({{{"CFBundleURLSchemes", {googleScheme}}}})}};
    auto properties = enabled(registered);
    properties["OAUTH_GOOGLE_CLIENT_ID"] = googleID;
    EXPECT_EQ(buildConfiguration(OAuth2Provider::google, info(properties)),
              (OAuth2ProviderConfiguration{googleID, std::nullopt, googleScheme + ":/oauth2callback"}));

    auto otherCase = enabled(
        {{"CFBundleURLTypes", json::array({{{"CFBundleURLSchemes", {"COM.googleusercontent.APPS.1234-ABC"}}}})}});
    otherCase["OAUTH_GOOGLE_CLIENT_ID"] = googleID;
    EXPECT_EQ(buildConfiguration(OAuth2Provider::google, info(otherCase)).redirectURI,
              googleScheme + ":/oauth2callback");

    for (const std::string id : {"1234-abc", ".apps.googleusercontent.com", "12_34.apps.googleusercontent.com",
                                 "12.34.apps.googleusercontent.com", "1234-abd.apps.googleusercontent.com"}) {
        auto broken = enabled(registered);
        broken["OAUTH_GOOGLE_CLIENT_ID"] = id;
        EXPECT_EQ(buildConfiguration(OAuth2Provider::google, info(broken)), OAuth2ProviderConfiguration{}) << id;
    }
    EXPECT_EQ(reversedClientIDScheme(googleID), googleScheme);
}

TEST(OAuth2ConfigurationTests, MicrosoftAndYahooKeepTheirFixedRedirectEvenUnconfigured) {
    const auto properties = enabled({{"OAUTH_YAHOO_CLIENT_ID", "yahoo-id"}});
    EXPECT_EQ(buildConfiguration(OAuth2Provider::yahoo, info(properties)),
              (OAuth2ProviderConfiguration{"yahoo-id", std::nullopt, "com.tl7-kobalt.varek://oauth2callback"}));
    EXPECT_EQ(buildConfiguration(OAuth2Provider::microsoft, info(properties)),
              (OAuth2ProviderConfiguration{"", std::nullopt, "msauth.com.tl7-kobalt.varek://auth"}));
}

TEST(OAuth2ConfigurationTests, RegisteredSchemesSkipEntriesOfAnotherShape) {
    const json properties = {{"CFBundleURLTypes", json::array({{{"CFBundleURLSchemes", {"a", "b"}}},
                                                               {{"CFBundleURLSchemes", "c"}},
                                                               {{"CFBundleURLSchemes", {"d", 1}}},
                                                               "e",
                                                               {{"CFBundleURLSchemes", {"f"}}}})}};
    EXPECT_EQ(registeredURLSchemes(info(properties)), (std::vector<std::string>{"a", "b", "f"}));
}

TEST(OAuth2ConfigurationTests, ProviderRawValuesAreExactAndScopesKeepTheirOrder) {
    EXPECT_EQ(oauth2ProviderFromRawValue("Microsoft"), OAuth2Provider::microsoft);
    EXPECT_EQ(oauth2ProviderFromRawValue("google"), std::nullopt);
    EXPECT_EQ(scopeParameter(OAuth2Provider::yahoo), "mail-w openid");
    EXPECT_TRUE(endpoints(OAuth2Provider::microsoft).token.ends_with("/common/oauth2/v2.0/token"));
    EXPECT_EQ(extraAuthorizationParameters(OAuth2Provider::yahoo, "n1"),
              (std::vector<std::pair<std::string, std::string>>{{"nonce", "n1"}}));
}

TEST(OAuth2RecordTests, CredentialsDecodeWithOptionalRefreshTokenAndRequiredEmail) {
    const auto credentials = OAuth2Credentials::decode(
        R"({"provider":"google","accessToken":"at","expirationDate":700000000.5,"email":"a@b.test","extra":1})");
    EXPECT_EQ(credentials.provider, "google");
    EXPECT_EQ(oauth2ProviderFromRawValue(credentials.provider), std::nullopt);
    EXPECT_EQ(credentials.refreshToken, std::nullopt);
    EXPECT_EQ(OAuth2Credentials::decode(credentials.encode()), credentials);
    EXPECT_EQ(json::parse(credentials.encode()).contains("refreshToken"), false);
    EXPECT_THROW(OAuth2Credentials::decode(R"({"provider":"Google","accessToken":"at","expirationDate":1})"),
                 OAuth2DecodingError);
    EXPECT_THROW(OAuth2Credentials::decode("[1]"), OAuth2DecodingError);
}

TEST(OAuth2RecordTests, TokenResponsesNeedAnIntegerLifetime) {
    const auto tokens =
        OAuth2Tokens::decode(R"({"access_token":"at","expires_in":3600,"token_type":"Bearer","id_token":"x"})");
    EXPECT_EQ(tokens.expiresIn, 3600);
    EXPECT_EQ(OAuth2Tokens::decode(tokens.encode()), tokens);
    for (const char* bad : {R"({"access_token":"at","token_type":"Bearer"})",
                            R"({"access_token":"at","expires_in":"3600","token_type":"Bearer"})",
                            R"({"access_token":"at","expires_in":36.5,"token_type":"Bearer"})"}) {
        EXPECT_THROW(OAuth2Tokens::decode(bad), OAuth2DecodingError) << bad;
    }
    const auto made =
        OAuth2Credentials::fromTokens("Yahoo", tokens, "a@b.test", varek::model::timestampFromReferenceSeconds(1000));
    EXPECT_DOUBLE_EQ(made.expirationDate, 4600);
    const auto payload = ErrorPayload::decode(R"({"error":"invalid_grant"})");
    EXPECT_EQ(payload.error, "invalid_grant");
    EXPECT_EQ(payload.errorDescription, std::nullopt);
}

} // namespace
