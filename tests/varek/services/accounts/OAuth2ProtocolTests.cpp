// The offline steps of the OAuth2 exchange: PKCE, the authorisation URL,
// the callback check, the form body and the reading of responses.
#include "varek/foundation/VarekError.h"
#include "varek/services/accounts/OAuth2Protocol.h"

#include "support/FailureOf.h"

#include <gtest/gtest.h>

using varek::foundation::URLComponents;
using varek::foundation::VarekError;
using varek::services::OAuth2Protocol;
using varek::services::OAuth2Provider;
using varek::services::OAuth2ProviderConfiguration;

namespace {

// The error `call` throws, as a VarekError.
template <class Call>
std::optional<VarekError> varekErrorOf(Call call) {
    return varek::testing::failureAs<VarekError>(std::move(call));
}

std::vector<std::string> queryItemNames(const std::string& url) {
    std::vector<std::string> names;
    auto query = URLComponents::parse(url)->query.value_or("");
    std::size_t start = 0;
    while (start <= query.size()) {
        const auto end = std::min(query.find('&', start), query.size());
        const auto item = query.substr(start, end - start);
        names.push_back(item.substr(0, item.find('=')));
        start = end + 1;
    }
    return names;
}

TEST(OAuth2ProtocolTest, PKCEFollowsTheRFC7636Example) {
    // RFC 7636 appendix B: these octets give this verifier and challenge.
    const std::vector<std::uint8_t> octets{116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                           125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                           191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
    std::vector<std::size_t> asked;
    const auto pair = OAuth2Protocol::makePKCEPair([&](std::size_t count) {
        asked.push_back(count);
        return octets;
    });
    EXPECT_EQ(asked, std::vector<std::size_t>{32});
    EXPECT_EQ(pair.verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    EXPECT_EQ(pair.challenge, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // Bytes that need "+", "/" and padding in standard base64.
    EXPECT_EQ(OAuth2Protocol::base64URL(std::string("\xfb\xff", 2)), "-_8");
}

TEST(OAuth2ProtocolTest, AuthorizationURLsCarryTheProvidersItemsInOrder) {
    const OAuth2ProviderConfiguration configuration{"client-1", std::nullopt, "http://127.0.0.1:4000/oauth2callback"};
    const auto url = [&](OAuth2Provider provider, std::optional<std::string> nonce = std::nullopt) {
        return OAuth2Protocol::authorizationURL(provider, configuration, "https://login.test:8443/authorize",
                                                "challenge", "state+1", nonce);
    };
    const std::vector<std::string> common{"client_id",      "redirect_uri",          "response_type",
                                          "scope",          "code_challenge",        "code_challenge_method",
                                          "state",          "prompt"};
    EXPECT_EQ(queryItemNames(url(OAuth2Provider::microsoft)), common);
    auto google = common;
    google.push_back("access_type");
    EXPECT_EQ(queryItemNames(url(OAuth2Provider::google)), google);
    auto yahoo = common;
    yahoo.push_back("nonce");
    EXPECT_EQ(queryItemNames(url(OAuth2Provider::yahoo, "n0nce")), yahoo);

    const auto yahooURL = url(OAuth2Provider::yahoo, "n0nce");
    EXPECT_TRUE(yahooURL.starts_with("https://login.test:8443/authorize?client_id=client-1&redirect_uri=http%3A%2F%2F"))
        << yahooURL;
    EXPECT_NE(yahooURL.find("&scope=mail-w%20openid&"), std::string::npos) << yahooURL;
    EXPECT_NE(yahooURL.find("&state=state%2B1&prompt=consent&nonce=n0nce"), std::string::npos) << yahooURL;

    const struct {
        const char* what;
        std::function<void()> call;
        VarekError::Code code;
        std::string context;
    } failures[] = {
        {"Yahoo without nonce", [&] { url(OAuth2Provider::yahoo, ""); }, VarekError::Code::missingConfiguration,
         "Yahoo authorization nonce is missing"},
        {"no client ID",
         [&] {
             OAuth2Protocol::authorizationURL(OAuth2Provider::google, {"", std::nullopt, "x:/y"}, "https://a.test/",
                                              "c", "s", std::nullopt);
         },
         VarekError::Code::missingConfiguration, "OAuth2 client registration is incomplete"},
        {"endpoint that does not parse",
         [&] {
             OAuth2Protocol::authorizationURL(OAuth2Provider::microsoft, configuration, "https://a b/", "c", "s",
                                              std::nullopt);
         },
         VarekError::Code::invalidConfiguration, "Invalid OAuth2 endpoint: https://a b/"},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.what);
        auto error = varekErrorOf(failure.call);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), VarekError::Domain::configuration);
        EXPECT_EQ(error->code(), failure.code);
        EXPECT_EQ(error->context(), failure.context);
    }
}

TEST(OAuth2ProtocolTest, CallbacksAreCheckedAgainstTheRedirectStateAndCode) {
    const auto redirect = *URLComponents::parse("http://127.0.0.1:4000/oauth2callback");
    const std::string base = "http://127.0.0.1:4000/oauth2callback";
    const std::string mismatch = "OAuth callback did not match the registered redirect URI";
    const std::string stateMismatch = "State mismatch - possible CSRF attack";
    const std::string noCode = "No authorization code in callback";
    const struct {
        std::string callback;
        std::string outcome; // the code, or the error's context
    } cases[] = {
        {base + "?state=s%2F1&code=abc", "abc"},
        {"HTTP://127.0.0.1:4000/oauth2callback?code=abc&state=s/1", "abc"},
        {"http://127.0.0.1:4000/oauth2callback?code=abc&state=s/1#frag", mismatch},
        {"http://127.0.0.1:4001/oauth2callback?code=abc&state=s/1", mismatch},
        {"http://127.0.0.1:4000/other?code=abc&state=s/1", mismatch},
        {"http://u@127.0.0.1:4000/oauth2callback?code=abc&state=s/1", mismatch},
        {base + "?code=abc&state=s/1&state=s/1", stateMismatch},
        {base + "?code=abc&state=S/1", stateMismatch},
        {base + "?code=abc&state", stateMismatch},
        {base + "?code=abc", stateMismatch},
        {base + "?error=access_denied&state=s/1", noCode},
        {base + "?code=&state=s/1", noCode},
        {base + "?code=a&code=b&state=s/1", noCode},
        {"http://127.0.0.1:4000/oauth2callback?code=a b", "Invalid callback URL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.callback);
        try {
            EXPECT_EQ(OAuth2Protocol::validateCallback(c.callback, "s/1", redirect), c.outcome);
        } catch (const VarekError& error) {
            EXPECT_EQ(error.code(), VarekError::Code::oauthFailed);
            EXPECT_EQ(error.context(), c.outcome);
        }
    }
}

TEST(OAuth2ProtocolTest, FormBodiesEscapeAllButTheSafeCharacters) {
    EXPECT_EQ(OAuth2Protocol::formEncodedBody({{"refresh_token", "a/b c*d~e+é"}, {"empty", std::nullopt}, {"x y", ""}}),
              "refresh_token=a%2Fb+c*d%7Ee%2B%C3%A9&empty=&x+y=");
}

TEST(OAuth2ProtocolTest, TokenResponsesAreAcceptedOnlyWhenUsable) {
    const auto response = [](std::string members) {
        return R"({"access_token":"at-1","expires_in":3600,)" + members + "}";
    };
    const struct {
        std::string body;
        bool accepted;
    } cases[] = {
        {response(R"("token_type":"bearer","scope":"s")"), true},
        {response(R"("token_type":"Bearer","refresh_token":"r t")"), true},
        {response(R"("token_type":"mac")"), false},
        {R"({"access_token":"at","expires_in":0,"token_type":"Bearer"})", false},
        {R"({"access_token":"at","expires_in":"3600","token_type":"Bearer"})", false},
        {R"({"access_token":"a t","expires_in":1,"token_type":"Bearer"})", false},
        {R"({"access_token":"","expires_in":1,"token_type":"Bearer"})", false},
        {response(R"("token_type":"Bearer","refresh_token":"")"), false},
        {response(R"("token_type":"Bearer","refresh_token":"r\u0007")"), false},
        {"not json", false},
        {response(R"("token_type":"Bearer","pad":")" + std::string(65536, 'p') + "\""), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 120));
        if (c.accepted) {
            EXPECT_NO_THROW(OAuth2Protocol::decodeTokens(c.body));
            continue;
        }
        auto error = varekErrorOf([&] { OAuth2Protocol::decodeTokens(c.body); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), VarekError::Code::unexpectedResponse);
        EXPECT_EQ(error->context(), "OAuth2 token response contained invalid credentials");
    }
}

TEST(OAuth2ProtocolTest, ErrorMessagesComeFromASanitisedPayloadOrTheStatus) {
    const struct {
        std::string body;
        long status;
        std::string message;
    } cases[] = {
        {R"({"error":"invalid_grant","error_description":"Token has been\n revoked."})", 400,
         "invalid_grant: Token has been revoked."},
        {R"({"error":" \u0000invalid_client\t","error_description":" "})", 401, "invalid_client"},
        {"", 401, "HTTP 401"},
        {"<html>no</html>", 401, "HTTP 401"},
        {R"({"error_description":"only a description"})", 401, "HTTP 401"},
        {R"({"error":"\u0001 \n"})", 500, "HTTP 500"},
        {R"({"error":"e","pad":")" + std::string(65536, 'p') + "\"}", 400, "HTTP 400"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(OAuth2Protocol::errorMessage(c.body, c.status), c.message);
    }
    // Cut at 240 user-perceived characters: "é" written as e and a combining
    // accent counts once.
    std::string long_;
    for (int i = 0; i < 300; ++i) long_ += "e\xcc\x81";
    const auto cut = OAuth2Protocol::sanitizedServerText(long_);
    EXPECT_EQ(cut->size(), 240u * 3);
    EXPECT_EQ(OAuth2Protocol::sanitizedServerText(std::nullopt), std::nullopt);
}

} // namespace
