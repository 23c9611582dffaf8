#pragma once

#include "support/DovecotServer.h"
#include "support/ServerProcess.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace varek::testkit {

// One HTTP exchange made by the kit itself (no redirect is followed).
struct KitHttpReply {
    long status = 0;
    std::string location; // the Location header, when there is one
    std::string body;
};

// GET (or POST with a form `body`) of `url`, trusting only `caFile` for
// https. Throws std::runtime_error when no answer comes.
KitHttpReply kitHttpFetch(const std::string& url, const std::string& caFile, const std::string* body = nullptr);

// A local OAuth2 provider over HTTPS on loopback (the script oauth-provider):
// one registered public client, the authorisation endpoint with PKCE (S256),
// the token endpoint (authorisation code and refresh token) and an RFC 7662
// introspection endpoint for Dovecot's oauth2 passdb. Tests steer its next
// answers through the control methods below.
class OAuthProvider {
public:
    OAuthProvider() = default;
    ~OAuthProvider();
    OAuthProvider(const OAuthProvider&) = delete;
    OAuthProvider& operator=(const OAuthProvider&) = delete;

    // Throws std::runtime_error with the server's report on failure.
    void start();
    void stop();
    bool isRunning() const { return process_ != nullptr; }

    std::string caCertPath() const { return running().value("ca-cert"); }
    std::string clientID() const { return running().value("client-id"); }
    std::string authorizationEndpoint() const { return running().value("authorization-endpoint"); }
    std::string tokenEndpoint() const { return running().value("token-endpoint"); }
    std::string introspectionEndpoint() const { return running().value("introspection-endpoint"); }
    // A Dovecot that takes this provider's access tokens (XOAUTH2, OAUTHBEARER).
    DovecotServer::Variant dovecotVariant() const {
        DovecotServer::Variant variant;
        variant.oauth2IntrospectionURL = introspectionEndpoint();
        variant.oauth2CAFile = caCertPath();
        return variant;
    }

    // What the test's "browser" saw: the provider's answer to the
    // authorisation request and, when it redirected to a loopback address,
    // the loopback listener's answer.
    struct BrowserVisit {
        KitHttpReply provider;
        std::optional<KitHttpReply> callback;
    };
    // Opens `authorizationURL` as a browser would, signed in as `login`, and
    // follows the redirect to the application's loopback listener.
    BrowserVisit browse(const std::string& authorizationURL, std::string_view login = "alice@varek.test") const;

    // The next authorisation redirect carries a state that differs.
    void nextAuthorizationHasWrongState() const { control("next-authorize?state=wrong"); }
    // The next authorisation redirect carries `error` and no code.
    void nextAuthorizationFails(std::string_view error) const;
    // The next token request gets `status` with `body` instead of its answer.
    void nextTokenAnswer(long status, std::string_view body) const;
    // The next token request gets 200 with a body of `size` spaces.
    void nextTokenAnswerOfSize(std::size_t size) const { control("next-token?size=" + std::to_string(size)); }
    // The next token request is redirected.
    void nextTokenRedirects() const { control("next-token?redirect=1"); }
    // expires_in of tokens issued from now on.
    void setTokenLifetime(std::int64_t seconds) const;
    // Whether a refresh hands out a new refresh token (default yes).
    void setRefreshRotation(bool on) const { control(std::string("rotate?on=") + (on ? "1" : "0")); }
    // While on, token requests are received but not answered.
    void holdTokenRequests(bool on) const { control(std::string("hold?on=") + (on ? "1" : "0")); }
    void revokeRefreshToken(std::string_view refreshToken) const;
    // Tokens for `login` without the interactive flow: the JSON token response.
    std::string issueTokens(std::string_view login) const;
    // Counters: token_requests, exchange_requests, refresh_requests,
    // authorize_requests, introspections, held (token requests waiting).
    std::map<std::string, std::int64_t> stats() const;
    void reset() const { control("reset"); }

private:
    const ServerProcess& running() const;
    std::string control(const std::string& pathAndQuery) const;

    std::unique_ptr<ServerProcess> process_;
};

} // namespace varek::testkit
