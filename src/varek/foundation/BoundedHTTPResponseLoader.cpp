#include "varek/foundation/BoundedHTTPResponseLoader.h"

#include "varek/foundation/CancellationError.h"
#include "varek/foundation/Resumption.h"
#include "varek/foundation/VarekError.h"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>

namespace varek::foundation {

namespace {

using ResponseCase = BoundedHTTPResponseError::Case;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

std::optional<std::string> findField(const std::vector<std::pair<std::string, std::string>>& fields,
                                     std::string_view name) {
    for (const auto& [field, value] : fields) {
        if (equalsIgnoringCase(field, name)) {
            return value;
        }
    }
    return std::nullopt;
}

std::string caseText(ResponseCase kind, std::int64_t limit) {
    switch (kind) {
    case ResponseCase::responseTooLarge: return "Response exceeds the " + std::to_string(limit) + "-byte limit";
    case ResponseCase::invalidResponse:
    case ResponseCase::invalidSizeLimit: return "Non-HTTP or invalid response";
    case ResponseCase::redirectRejected: return "HTTP redirect crossed the permitted trust boundary";
    case ResponseCase::tooManyRedirects: break;
    }
    return "Too many HTTP redirects";
}

void curlGlobalInit() {
    static const bool initialised = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    (void)initialised;
}

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

std::optional<std::string> urlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr) {
        return std::nullopt;
    }
    std::string result(value);
    curl_free(value);
    return result;
}

UrlHandle parseUrl(std::string_view text) {
    UrlHandle url(curl_url(), &curl_url_cleanup);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) {
        return UrlHandle(nullptr, &curl_url_cleanup);
    }
    return url;
}

// `location` resolved against `base`; none when it makes no URL.
std::optional<std::string> resolve(const std::string& base, const std::string& location) {
    auto url = parseUrl(base);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    return urlPart(url.get(), CURLUPART_URL);
}

bool isTokenCharacter(unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// A line break in a value would end the field and start another one of the
// caller's input's choosing.
void checkHeaderFields(const HTTPRequest& request) {
    for (const auto& [name, value] : request.headerFields) {
        const bool validName =
            !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return isTokenCharacter(c); });
        if (!validName || value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
            throw HTTPTransportError(CURLE_BAD_FUNCTION_ARGUMENT, "The HTTP request has an invalid header field.");
        }
    }
}

bool isRedirectStatus(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One load, run on a pool thread. The caller's cancellation reaches it
// through `cancelled`, which the progress callback turns into an abort.
class Transfer {
public:
    Transfer(HTTPRequest request, std::int64_t maxBytes, HTTPRedirectPolicy policy,
             HTTPSessionConfiguration configuration)
        : original_(std::move(request)), maxBytes_(maxBytes), policy_(policy),
          configuration_(std::move(configuration)) {}

    std::atomic<bool> cancelled{false};

    BoundedHTTPResponse run() {
        curlGlobalInit();
        EasyHandle easy(curl_easy_init(), &curl_easy_cleanup);
        if (!easy) {
            throw HTTPTransportError(CURLE_FAILED_INIT, "The HTTP transport could not start.");
        }
        deadline_ = std::chrono::steady_clock::now() + configuration_.totalTimeout;
        HTTPRequest request = original_;
        for (int redirects = 0;;) {
            const auto hop = perform(easy.get(), request);
            if (!hop.location) {
                return BoundedHTTPResponse{std::move(buffer_), std::move(response_)};
            }
            // Every hop is judged against the first request, not the previous one.
            if (policy_ == HTTPRedirectPolicy::refuse || !isSameHTTPSOrigin(original_.url, *hop.location)) {
                throw BoundedHTTPResponseError(ResponseCase::redirectRejected);
            }
            if (++redirects > BoundedHTTPResponseLoader::maximumRedirects) {
                throw BoundedHTTPResponseError(ResponseCase::tooManyRedirects);
            }
            // The origin is the same, so the header fields (the
            // authorisation among them) go along.
            request.url = *hop.location;
            if (hop.status == 303 || ((hop.status == 301 || hop.status == 302) && request.method == "POST")) {
                request.method = "GET";
                request.body.clear();
            }
        }
    }

private:
    struct Hop {
        long status = 0;
        std::optional<std::string> location;
    };

    Hop perform(CURL* easy, const HTTPRequest& request) {
        curl_easy_reset(easy);
        buffer_.clear();
        response_ = HTTPResponse{};
        redirectTarget_.reset();
        tooLarge_ = false;
        currentUrl_ = request.url;

        const auto remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
        if (remaining.count() <= 0) {
            throw HTTPTransportError(CURLE_OPERATION_TIMEDOUT, totalTimeoutText());
        }
        char errorText[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
        curl_easy_setopt(easy, CURLOPT_USERAGENT, configuration_.userAgent.c_str());
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(configuration_.connectTimeout.count()));
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(configuration_.stallTimeout.count()));
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
        if (configuration_.caFile) {
            curl_easy_setopt(easy, CURLOPT_CAINFO, configuration_.caFile->c_str());
        }
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onData);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);

        if (request.method == "POST") {
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
        } else if (request.method != "GET") {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        if (!request.body.empty() || request.method == "POST") {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
        }
        HeaderList headers(nullptr, &curl_slist_free_all);
        for (const auto& [name, value] : request.headerFields) {
            const std::string line = name + ": " + value;
            curl_slist* extended = curl_slist_append(headers.get(), line.c_str());
            if (extended == nullptr) {
                throw HTTPTransportError(CURLE_OUT_OF_MEMORY, "The HTTP request could not be built.");
            }
            headers.release();
            headers.reset(extended);
        }
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");

        const CURLcode result = curl_easy_perform(easy);
        if (cancelled) {
            throw CancellationError();
        }
        if (tooLarge_) {
            throw BoundedHTTPResponseError(ResponseCase::responseTooLarge, maxBytes_);
        }
        if (redirectTarget_) {
            return Hop{response_.statusCode, redirectTarget_};
        }
        if (result != CURLE_OK) {
            const std::string detail = errorText[0] != '\0' ? errorText : curl_easy_strerror(result);
            throw HTTPTransportError(result, detail);
        }
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        if (status < 100 || !headersComplete_) {
            throw BoundedHTTPResponseError(ResponseCase::invalidResponse);
        }
        response_.statusCode = status;
        response_.url = request.url;
        return Hop{status, std::nullopt};
    }

    std::string totalTimeoutText() const {
        return "The HTTP request took longer than " + std::to_string(configuration_.totalTimeout.count()) + " seconds.";
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Transfer*>(user);
        const size_t length = size * count;
        std::string_view line(data, length);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.remove_suffix(1);
        }
        if (line.starts_with("HTTP/")) {
            // A new response begins (after an interim 1xx one).
            self->response_.headerFields.clear();
            self->headersComplete_ = false;
            const auto space = line.find(' ');
            self->response_.statusCode =
                space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
            return length;
        }
        if (!line.empty()) {
            const auto colon = line.find(':');
            if (colon != std::string_view::npos) {
                auto value = line.substr(colon + 1);
                while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
                    value.remove_prefix(1);
                }
                self->response_.headerFields.emplace_back(std::string(line.substr(0, colon)), std::string(value));
            }
            return length;
        }
        // The end of one response's header fields.
        const long status = self->response_.statusCode;
        if (status >= 100 && status < 200) {
            return length;
        }
        self->headersComplete_ = true;
        if (isRedirectStatus(status)) {
            if (auto location = findField(self->response_.headerFields, "Location")) {
                // The redirect's own body is of no interest: stop here.
                self->redirectTarget_ = resolve(self->currentUrl_, *location);
                if (!self->redirectTarget_) {
                    self->redirectTarget_ = std::string(); // not a URL: refused below
                }
                return 0;
            }
        }
        curl_off_t declared = -1;
        if (auto field = findField(self->response_.headerFields, "Content-Length")) {
            declared = std::strtoll(field->c_str(), nullptr, 10);
        }
        if (declared > self->maxBytes_) {
            self->tooLarge_ = true;
            return 0;
        }
        return length;
    }

    static size_t onData(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Transfer*>(user);
        const size_t length = size * count;
        const auto room = static_cast<std::uint64_t>(self->maxBytes_) - self->buffer_.size();
        if (length > room) {
            self->tooLarge_ = true;
            return 0;
        }
        self->buffer_.insert(self->buffer_.end(), data, data + length);
        return length;
    }

    static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<Transfer*>(user)->cancelled ? 1 : 0;
    }

    const HTTPRequest original_;
    const std::int64_t maxBytes_;
    const HTTPRedirectPolicy policy_;
    const HTTPSessionConfiguration configuration_;
    std::string currentUrl_;
    std::chrono::steady_clock::time_point deadline_;
    std::vector<std::uint8_t> buffer_;
    HTTPResponse response_;
    std::optional<std::string> redirectTarget_;
    bool headersComplete_ = false;
    bool tooLarge_ = false;
};

// Runs the transfer on the pool; cancelling the waiter sets the transfer's
// flag, and the waiter resumes on its own executor with the transfer's end.
asio::awaitable<BoundedHTTPResponse> runOnPool(BlockingPool* pool, Transfer* transfer) {
    using Signature = void(std::exception_ptr, BoundedHTTPResponse);
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, Signature>(
        [pool, transfer](auto handler) {
            auto slot = asio::get_associated_cancellation_slot(handler);
            if (slot.is_connected()) {
                slot.assign([transfer](asio::cancellation_type) { transfer->cancelled = true; });
            }
            auto resumption = detail::makeResumption<std::exception_ptr, BoundedHTTPResponse>(std::move(handler));
            asio::post(pool->executor(), [transfer, resumption = std::move(resumption)]() mutable {
                try {
                    auto result = transfer->run();
                    resumption->resume(nullptr, std::move(result));
                } catch (...) {
                    resumption->resume(std::current_exception(), BoundedHTTPResponse{});
                }
            });
        },
        asio::use_awaitable);
}

} // namespace

std::optional<std::string> HTTPRequest::headerField(std::string_view name) const {
    return findField(headerFields, name);
}

std::optional<std::string> HTTPResponse::headerField(std::string_view name) const {
    return findField(headerFields, name);
}

BoundedHTTPResponseError::BoundedHTTPResponseError(ResponseCase kind, std::int64_t limit)
    : std::runtime_error(caseText(kind, limit)), kind_(kind), limit_(limit) {}

asio::awaitable<BoundedHTTPResponse> BoundedHTTPResponseLoader::load(BlockingPool& pool, HTTPRequest request,
                                                                     std::int64_t maxBytes,
                                                                     HTTPRedirectPolicy redirectPolicy,
                                                                     HTTPSessionConfiguration configuration) {
    if (maxBytes < 0) {
        throw BoundedHTTPResponseError(ResponseCase::invalidSizeLimit);
    }
    checkHeaderFields(request);
    co_await throwIfCancelled();
    auto transfer = std::make_unique<Transfer>(std::move(request), maxBytes, redirectPolicy, std::move(configuration));
    co_return co_await runOnPool(&pool, transfer.get());
}

asio::awaitable<BoundedData> boundedData(BlockingPool& pool, HTTPRequest request, std::pair<long, long> acceptable,
                                         std::int64_t maxBytes, HTTPRedirectPolicy redirectPolicy,
                                         HTTPSessionConfiguration configuration) {
    std::optional<BoundedHTTPResponseError> failure;
    BoundedHTTPResponse loaded;
    try {
        loaded = co_await BoundedHTTPResponseLoader::load(pool, std::move(request), maxBytes, redirectPolicy,
                                                          std::move(configuration));
    } catch (const BoundedHTTPResponseError& e) {
        failure = e;
    }
    if (failure) {
        throw VarekError(VarekError::Domain::network, VarekError::Code::unexpectedResponse,
                         caseText(failure->kind(), failure->limit()), std::make_exception_ptr(*failure));
    }
    const long status = loaded.response.statusCode;
    if (status < acceptable.first || status >= acceptable.second) {
        throw VarekError(VarekError::Domain::network, VarekError::Code::unexpectedResponse,
                         "HTTP " + std::to_string(status));
    }
    co_return BoundedData{std::move(loaded.data), status};
}

bool isSameHTTPSOrigin(std::string_view a, std::string_view b) {
    const auto first = parseUrl(a);
    const auto second = parseUrl(b);
    if (!first || !second) {
        return false;
    }
    for (CURLU* url : {first.get(), second.get()}) {
        const auto scheme = urlPart(url, CURLUPART_SCHEME);
        if (!scheme || !equalsIgnoringCase(*scheme, "https")) {
            return false;
        }
        if (urlPart(url, CURLUPART_USER) || urlPart(url, CURLUPART_PASSWORD)) {
            return false;
        }
    }
    const auto firstHost = urlPart(first.get(), CURLUPART_HOST);
    const auto secondHost = urlPart(second.get(), CURLUPART_HOST);
    if (firstHost.has_value() != secondHost.has_value() ||
        (firstHost && !equalsIgnoringCase(*firstHost, *secondHost))) {
        return false;
    }
    return urlPart(first.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT) ==
           urlPart(second.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

} // namespace varek::foundation
