#include "support/OAuthProvider.h"

#include <curl/curl.h>
#include <cctype>
#include <nlohmann/json.hpp>

#include <stdexcept>

namespace varek::testkit {

namespace {

std::string percentEncoded(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

std::size_t readHeader(char* data, std::size_t size, std::size_t count, void* target) {
    std::string line(data, size * count);
    if (line.size() > 9 && curl_strnequal(line.c_str(), "location:", 9)) {
        auto value = line.substr(9);
        const auto first = value.find_first_not_of(" \t");
        const auto last = value.find_last_not_of(" \t\r\n");
        *static_cast<std::string*>(target) = first == std::string::npos ? "" : value.substr(first, last - first + 1);
    }
    return size * count;
}

} // namespace

KitHttpReply kitHttpFetch(const std::string& url, const std::string& caFile, const std::string* body) {
    std::unique_ptr<CURL, void (*)(CURL*)> handle(curl_easy_init(), curl_easy_cleanup);
    if (!handle) throw std::runtime_error("curl_easy_init failed");
    KitHttpReply reply;
    CURL* curl = handle.get();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    if (!caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    if (body) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, readHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.location);
    if (const auto code = curl_easy_perform(curl); code != CURLE_OK) {
        throw std::runtime_error("kit HTTP request to " + url + " failed: " + curl_easy_strerror(code));
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}

OAuthProvider::~OAuthProvider() { stop(); }

void OAuthProvider::start() {
    stop();
    process_ = std::make_unique<ServerProcess>(
        std::vector<std::string>{"/usr/bin/python3", testkitScriptDir() + "/oauth-provider", "--lifeline"});
}

void OAuthProvider::stop() { process_.reset(); }

const ServerProcess& OAuthProvider::running() const {
    if (!process_) throw std::logic_error("OAuthProvider is not running");
    return *process_;
}

std::string OAuthProvider::control(const std::string& pathAndQuery) const {
    const auto base = authorizationEndpoint().substr(0, authorizationEndpoint().rfind('/'));
    auto reply = kitHttpFetch(base + "/control/" + pathAndQuery, caCertPath());
    if (reply.status != 200) {
        throw std::runtime_error("oauth-provider control " + pathAndQuery + " answered " + std::to_string(reply.status));
    }
    return reply.body;
}

OAuthProvider::BrowserVisit OAuthProvider::browse(const std::string& authorizationURL, std::string_view login) const {
    BrowserVisit visit;
    const char separator = authorizationURL.find('?') == std::string::npos ? '?' : '&';
    visit.provider = kitHttpFetch(authorizationURL + separator + "login=" + percentEncoded(login), caCertPath());
    const auto& location = visit.provider.location;
    if (visit.provider.status / 100 == 3 &&
        (location.starts_with("http://127.0.0.1:") || location.starts_with("http://[::1]:"))) {
        visit.callback = kitHttpFetch(location, "");
    }
    return visit;
}

void OAuthProvider::nextAuthorizationFails(std::string_view error) const {
    control("next-authorize?error=" + percentEncoded(error));
}

void OAuthProvider::nextTokenAnswer(long status, std::string_view body) const {
    control("next-token?status=" + std::to_string(status) + "&body=" + percentEncoded(body));
}

void OAuthProvider::setTokenLifetime(std::int64_t seconds) const {
    control("lifetime?seconds=" + std::to_string(seconds));
}

void OAuthProvider::revokeRefreshToken(std::string_view refreshToken) const {
    control("revoke?refresh_token=" + percentEncoded(refreshToken));
}

std::string OAuthProvider::issueTokens(std::string_view login) const {
    return control("issue?login=" + percentEncoded(login));
}

std::map<std::string, std::int64_t> OAuthProvider::stats() const {
    std::map<std::string, std::int64_t> counters;
    const auto parsed = nlohmann::json::parse(control("stats"));
    for (const auto& [key, value] : parsed.items()) {
        counters[key] = value.get<std::int64_t>();
    }
    return counters;
}

} // namespace varek::testkit
