#pragma once
// The one bounded HTTP loader: requests to keyservers, key directories,
// autoconfig servers, token endpoints and address-book servers go through
// it. It stops reading at the caller's byte limit, follows redirects only
// inside the first request's HTTPS origin and at most 5 of them (carrying the
// request's authorisation), honours the caller's cancellation, and hands
// back the body and the response or one of a few errors.
//
// The transfer runs on libcurl in the blocking pool with a handle of its own
// (no cookies, no cache); the caller's task waits without blocking a thread.

#include "varek/foundation/Async.h"
#include "varek/foundation/BlockingPool.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varek::foundation {

enum class HTTPRedirectPolicy { refuse, sameHTTPSOrigin };

struct HTTPRequest {
    HTTPRequest() = default;
    explicit HTTPRequest(std::string url, std::string method = "GET")
        : url(std::move(url)), method(std::move(method)) {}

    std::string url;
    std::string method = "GET";
    std::vector<std::pair<std::string, std::string>> headerFields;
    std::string body;

    // The value of the first header field `name` (case-insensitive).
    std::optional<std::string> headerField(std::string_view name) const;
};

struct HTTPResponse {
    long statusCode = 0;
    std::string url; // the URL that answered, after redirects
    std::vector<std::pair<std::string, std::string>> headerFields;

    std::optional<std::string> headerField(std::string_view name) const;
};

struct BoundedHTTPResponse {
    std::vector<std::uint8_t> data;
    HTTPResponse response;
};

// The settings a caller's session gives every request.
struct HTTPSessionConfiguration {
    // Trust anchors in PEM; none: the system's.
    std::optional<std::string> caFile;
    std::chrono::seconds connectTimeout{30};
    // A transfer that moves no byte for this long fails.
    std::chrono::seconds stallTimeout{60};
    // The whole load, redirects included, fails after this long, however
    // steadily a server trickles bytes.
    std::chrono::seconds totalTimeout{600};
    std::string userAgent = "Varek";
};

class BoundedHTTPResponseError : public std::runtime_error {
public:
    enum class Case { responseTooLarge, invalidResponse, invalidSizeLimit, redirectRejected, tooManyRedirects };

    explicit BoundedHTTPResponseError(Case kind, std::int64_t limit = 0);
    Case kind() const noexcept { return kind_; }
    // The exceeded limit of responseTooLarge.
    std::int64_t limit() const noexcept { return limit_; }

    friend bool operator==(const BoundedHTTPResponseError& a, const BoundedHTTPResponseError& b) noexcept {
        return a.kind_ == b.kind_ && a.limit_ == b.limit_;
    }

private:
    Case kind_;
    std::int64_t limit_;
};

// A failure of the transport (connection, TLS, time-out), with libcurl's code.
class HTTPTransportError : public std::runtime_error {
public:
    HTTPTransportError(int curlCode, const std::string& message) : std::runtime_error(message), curlCode_(curlCode) {}
    int curlCode() const noexcept { return curlCode_; }

private:
    int curlCode_;
};

class BoundedHTTPResponseLoader {
public:
    static constexpr int maximumRedirects = 5;

    // Loads `request`, reading at most `maxBytes` of body. Throws
    // BoundedHTTPResponseError, CancellationError or HTTPTransportError; a
    // header field whose name is not a token or whose value holds a line
    // break or NUL is refused (HTTPTransportError) before anything is sent.
    static asio::awaitable<BoundedHTTPResponse> load(BlockingPool& pool, HTTPRequest request, std::int64_t maxBytes,
                                                     HTTPRedirectPolicy redirectPolicy,
                                                     HTTPSessionConfiguration configuration = {});
};

struct BoundedData {
    std::vector<std::uint8_t> data;
    long statusCode = 0;
};

// load() plus a status check: a status outside [acceptable.first,
// acceptable.second) and every loader error become a VarekError (network,
// unexpectedResponse) whose context says what happened. Cancellation and
// transport errors pass unchanged.
asio::awaitable<BoundedData> boundedData(BlockingPool& pool, HTTPRequest request, std::pair<long, long> acceptable,
                                         std::int64_t maxBytes, HTTPRedirectPolicy redirectPolicy,
                                         HTTPSessionConfiguration configuration = {});

// Both URLs are https, with the same host (case-insensitive) and port (443
// when absent), and neither carries a user or password.
bool isSameHTTPSOrigin(std::string_view a, std::string_view b);

} // namespace varek::foundation
