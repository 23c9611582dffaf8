#include "varek/foundation/BoundedHTTPResponseLoader.h"

#include "varek/foundation/NetworkRuntime.h"
#include "varek/foundation/Task.h"
#include "varek/foundation/VarekError.h"

#include "support/ServerProcess.h"
#include "support/WaitUntil.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;
using namespace varek::foundation;
using ResponseCase = BoundedHTTPResponseError::Case;

namespace {

class BoundedHTTPResponseLoaderTests : public testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new varek::testkit::ServerProcess(
            {"/usr/bin/python3", varek::testkit::testkitScriptDir() + "/https-server", "--lifeline"});
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    static std::string origin() { return "https://" + server_->value("host") + ":" + server_->value("port"); }
    static std::string url(const std::string& path) { return origin() + path; }
    static HTTPSessionConfiguration trusting() {
        HTTPSessionConfiguration configuration;
        configuration.caFile = server_->value("ca-cert");
        return configuration;
    }

    Task<BoundedHTTPResponse> start(HTTPRequest request, std::int64_t maxBytes,
                                    HTTPRedirectPolicy policy = HTTPRedirectPolicy::sameHTTPSOrigin) {
        return spawnTask(network_.executor(),
                         BoundedHTTPResponseLoader::load(pool_, std::move(request), maxBytes, policy, trusting()));
    }
    BoundedHTTPResponse load(const std::string& path, std::int64_t maxBytes = 1 << 20,
                             HTTPRedirectPolicy policy = HTTPRedirectPolicy::sameHTTPSOrigin) {
        return start(HTTPRequest{url(path)}, maxBytes, policy).waitBlocking();
    }
    std::optional<BoundedHTTPResponseError> failure(const std::string& path, std::int64_t maxBytes = 1 << 20,
                                                    HTTPRedirectPolicy policy = HTTPRedirectPolicy::sameHTTPSOrigin) {
        try {
            load(path, maxBytes, policy);
        } catch (const BoundedHTTPResponseError& e) {
            return e;
        }
        return std::nullopt;
    }
    static std::string text(const BoundedHTTPResponse& response) {
        return {response.data.begin(), response.data.end()};
    }

    static varek::testkit::ServerProcess* server_;
    NetworkRuntime network_{2};
    BlockingPool pool_{2};
};

varek::testkit::ServerProcess* BoundedHTTPResponseLoaderTests::server_ = nullptr;

std::string escaped(const std::string& target) {
    std::string out;
    for (char c : target) {
        if (c == ':' || c == '/' || c == '?' || c == '&') {
            static constexpr char hex[] = "0123456789ABCDEF";
            out += '%';
            out += hex[(c >> 4) & 0xF];
            out += hex[c & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

TEST_F(BoundedHTTPResponseLoaderTests, FollowsFiveSameOriginRedirectsButNotSix) {
    const auto arrived = load("/redirect/5");
    EXPECT_EQ(arrived.response.statusCode, 200);
    EXPECT_EQ(text(arrived), "arrived");
    EXPECT_EQ(arrived.response.url, url("/redirect/0"));
    EXPECT_EQ(failure("/redirect/6"), BoundedHTTPResponseError(ResponseCase::tooManyRedirects));
    EXPECT_EQ(failure("/redirect/1", 1 << 20, HTTPRedirectPolicy::refuse),
              BoundedHTTPResponseError(ResponseCase::redirectRejected));
}

TEST_F(BoundedHTTPResponseLoaderTests, RefusesRedirectsLeavingTheHTTPSOrigin) {
    const std::string port = server_->value("port");
    for (const std::string& target :
         {"https://localhost:" + port + "/redirect/0", "http://" + server_->value("host") + ":" + port + "/redirect/0",
          "https://user@" + server_->value("host") + ":" + port + "/redirect/0",
          "https://" + server_->value("host") + ":1/redirect/0"}) {
        EXPECT_EQ(failure("/redirect-to?" + escaped(target)), BoundedHTTPResponseError(ResponseCase::redirectRejected))
            << target;
    }
}

TEST_F(BoundedHTTPResponseLoaderTests, CarriesTheAuthorizationAcrossARedirect) {
    HTTPRequest request{url("/redirect-to?" + escaped(url("/echo-auth")))};
    request.headerFields.emplace_back("Authorization", "Bearer token-1");
    EXPECT_EQ(text(start(request, 1000).waitBlocking()), "Bearer token-1");
}

TEST_F(BoundedHTTPResponseLoaderTests, EnforcesTheByteLimitOnDeclaredAndUndeclaredLengths) {
    EXPECT_EQ(load("/bytes/100", 100).data.size(), 100u);
    EXPECT_EQ(load("/stream/100", 100).data.size(), 100u);
    EXPECT_EQ(failure("/bytes/101", 100), BoundedHTTPResponseError(ResponseCase::responseTooLarge, 100));
    EXPECT_EQ(failure("/stream/101", 100), BoundedHTTPResponseError(ResponseCase::responseTooLarge, 100));
    EXPECT_EQ(failure("/stream/200000", 100000), BoundedHTTPResponseError(ResponseCase::responseTooLarge, 100000));
    EXPECT_TRUE(load("/bytes/0", 0).data.empty());
    EXPECT_EQ(failure("/stream/1", 0), BoundedHTTPResponseError(ResponseCase::responseTooLarge, 0));
    EXPECT_EQ(failure("/bytes/0", -1), BoundedHTTPResponseError(ResponseCase::invalidSizeLimit));
}

TEST_F(BoundedHTTPResponseLoaderTests, BoundedDataChecksTheStatusAndReportsLoaderErrorsAsVarekErrors) {
    const auto call = [&](const std::string& path, std::pair<long, long> range, std::int64_t limit) {
        return spawnTask(network_.executor(), boundedData(pool_, HTTPRequest{url(path)}, range, limit,
                                                          HTTPRedirectPolicy::sameHTTPSOrigin, trusting()))
            .waitBlocking();
    };
    const auto context = [&](const std::string& path, std::pair<long, long> range, std::int64_t limit) {
        try {
            call(path, range, limit);
        } catch (const VarekError& e) {
            EXPECT_EQ(e.domain(), VarekError::Domain::network);
            EXPECT_EQ(e.code(), VarekError::Code::unexpectedResponse);
            return e.context().value_or("<none>");
        }
        return std::string("<no error>");
    };
    EXPECT_EQ(context("/status/404", {200, 300}, 1000), "HTTP 404");
    const auto body = call("/status/404", {200, 600}, 1000);
    EXPECT_EQ(body.statusCode, 404);
    EXPECT_EQ(std::string(body.data.begin(), body.data.end()), "status 404");
    EXPECT_EQ(context("/bytes/10", {200, 300}, -1), "Non-HTTP or invalid response");
    EXPECT_EQ(context("/bytes/10", {200, 300}, 9), "Response exceeds the 9-byte limit");
    EXPECT_EQ(context("/redirect/6", {200, 300}, 9), "Too many HTTP redirects");
    EXPECT_EQ(context("/redirect-to?http%3A%2F%2Fexample.org%2F", {200, 300}, 9),
              "HTTP redirect crossed the permitted trust boundary");
}

TEST_F(BoundedHTTPResponseLoaderTests, CancellingTheCallerStopsATransferWaitingForHeaders) {
    const auto hangs = [&] { return text(load("/hang-count")); };
    const auto before = std::stoi(hangs());
    auto task = start(HTTPRequest{url("/hang")}, 1000);
    ASSERT_TRUE(varek::testing::waitUntil([&] { return std::stoi(hangs()) == before + 1; }));
    const auto cancelledAt = std::chrono::steady_clock::now();
    task.cancel();
    EXPECT_THROW(task.waitBlocking(), CancellationError);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, 10s);
}

TEST_F(BoundedHTTPResponseLoaderTests, RefusesHeaderFieldsThatWouldAddAnotherField) {
    const std::pair<std::string, std::string> refused[] = {
        {"X-Note", "a\r\nX-Injected: 1"},
        {"X-Note", "a\nX-Injected: 1"},
        {"X-Note", "a\rX-Injected: 1"},
        {"X-Note", std::string("a\0b", 3)},
        {"X-Note: a\r\nX-Injected", "1"},
        {"X Injected", "1"},
        {"", "1"},
    };
    for (const auto& field : refused) {
        HTTPRequest request{url("/echo-header/X-Injected")};
        request.headerFields.push_back(field);
        EXPECT_THROW(start(request, 1000).waitBlocking(), HTTPTransportError) << field.first << ": " << field.second;
    }
    HTTPRequest request{url("/echo-header/X-Note")};
    request.headerFields.emplace_back("X-Note", "a: b\tc");
    EXPECT_EQ(text(start(request, 1000).waitBlocking()), "a: b\tc");
}

TEST_F(BoundedHTTPResponseLoaderTests, ATricklingServerStopsAtTheOverallDeadline) {
    // Five bytes a second never trip the stall limit; only the deadline ends
    // the two-minute trickle.
    auto configuration = trusting();
    configuration.totalTimeout = 2s;
    const auto startedAt = std::chrono::steady_clock::now();
    auto task =
        spawnTask(network_.executor(), BoundedHTTPResponseLoader::load(pool_, HTTPRequest{url("/trickle/600")}, 1000,
                                                                       HTTPRedirectPolicy::refuse, configuration));
    try {
        task.waitBlocking();
        ADD_FAILURE() << "the trickle ran to its end";
    } catch (const HTTPTransportError& e) {
        EXPECT_EQ(e.curlCode(), CURLE_OPERATION_TIMEDOUT) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - startedAt, configuration.stallTimeout);
}

TEST_F(BoundedHTTPResponseLoaderTests, AnUntrustedCertificateIsATransportError) {
    auto task = spawnTask(network_.executor(), BoundedHTTPResponseLoader::load(pool_, HTTPRequest{url("/bytes/1")}, 10,
                                                                               HTTPRedirectPolicy::refuse));
    try {
        task.waitBlocking();
        ADD_FAILURE() << "no error";
    } catch (const HTTPTransportError& e) {
        EXPECT_EQ(VarekError::fromNetworkError(std::current_exception(), "HTTP").code(), VarekError::Code::sslError)
            << e.what();
    }
}

TEST(IsSameHTTPSOriginTests, ComparesSchemeHostPortAndCredentials) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"https://mail.example.org/a", "https://MAIL.example.org/b?c", true},
        {"https://mail.example.org/", "https://mail.example.org:443/", true},
        {"HTTPS://mail.example.org/", "https://mail.example.org/", true},
        {"https://mail.example.org/", "http://mail.example.org/", false},
        {"https://mail.example.org/", "https://other.example.org/", false},
        {"https://mail.example.org/", "https://mail.example.org:8443/", false},
        {"https://mail.example.org/", "https://user@mail.example.org/", false},
        {"https://mail.example.org/", "https://:secret@mail.example.org/", false},
        {"https://mail.example.org/", "not a url", false},
    };
    for (const auto& [a, b, same] : cases) {
        EXPECT_EQ(isSameHTTPSOrigin(a, b), same) << a << " / " << b;
    }
}
