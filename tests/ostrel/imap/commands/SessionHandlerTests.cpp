#include "ostrel/imap/commands/IDHandler.h"
#include "ostrel/imap/commands/LoginHandler.h"
#include "ostrel/imap/commands/XOAUTH2AuthenticationHandler.h"

#include "HandlerTranscript.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <memory>

namespace ostrel::imap {
namespace {

using testing::failure;
using testing::feedAtEverySplit;
using List = std::vector<std::string>;

struct CapabilityCase {
    const char* name;
    const char* transcript;
    bool finished;
    std::string error; // "" for success
    List capabilities;
};

template <class Handler>
void runCapabilityCases(const std::vector<CapabilityCase>& cases, std::function<std::unique_ptr<Handler>()> make) {
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        feedAtEverySplit(row.transcript, make, [&](Handler& handler, bool finished) {
            EXPECT_EQ(finished, row.finished);
            if (!row.finished) return;
            if (!row.error.empty()) {
                EXPECT_EQ(failure(handler), row.error);
                return;
            }
            EXPECT_EQ(handler.takeResult(), row.capabilities);
        });
    }
}

TEST(SessionHandlers, GreetingResolvesOnTheFirstUntaggedOK) {
    runCapabilityCases<IMAPGreetingHandler>(
        {
            {"no code", "* OK ready\r\n", true, "", {}},
            {"capability code", "* OK [CAPABILITY IMAP4rev1 IDLE] ready\r\n", true, "", {"IMAP4rev1", "IDLE"}},
            {"preauth waits", "* PREAUTH [CAPABILITY IMAP4rev1] hi\r\n* CAPABILITY X\r\n", false, "", {}},
            {"bye fails",
             "* BYE [UNAVAILABLE] busy\r\n",
             true,
             "Connection failed: Server terminated connection: busy",
             {}},
            {"tagged never matches the empty tag", "A1 OK\r\n", false, "", {}},
        },
        [] { return std::make_unique<IMAPGreetingHandler>(); });
}

TEST(SessionHandlers, LoginAndCapabilityPickTheirCapabilities) {
    runCapabilityCases<LoginHandler>(
        {
            {"untagged wins over the code", "* CAPABILITY A B\r\nA1 OK [CAPABILITY C] done\r\n", true, "", {"A", "B"}},
            {"last untagged wins", "* CAPABILITY A\r\n* CAPABILITY B\r\nA1 OK\r\n", true, "", {"B"}},
            {"code without untagged",
             "A1 OK [CAPABILITY IMAP4rev1 MOVE] Logged in\r\n",
             true,
             "",
             {"IMAP4rev1", "MOVE"}},
            {"nothing", "A1 OK Logged in\r\n", true, "", {}},
            {"refused",
             "A1 NO [AUTHENTICATIONFAILED] bad\r\n",
             true,
             "Login failed: NO [AUTHENTICATIONFAILED] bad",
             {}},
            {"other tag in another case", "a1 OK\r\n", false, "", {}},
        },
        [] { return std::make_unique<LoginHandler>("A1"); });
    runCapabilityCases<CapabilityHandler>(
        {
            {"no untagged data", "A2 OK [CAPABILITY C] done\r\n", true, "", {}},
            {"untagged", "* CAPABILITY IMAP4rev1 IDLE\r\nA2 OK\r\n", true, "", {"IMAP4rev1", "IDLE"}},
            {"refused", "A2 BAD nope\r\n", true, "Command failed: BAD nope", {}},
        },
        [] { return std::make_unique<CapabilityHandler>("A2"); });
}

TEST(SessionHandlers, StartTLSAndLogout) {
    struct Row {
        const char* transcript;
        std::string error;
    };
    for (const auto& row :
         std::vector<Row>{{"* OK still plain\r\nA3 OK Begin TLS\r\n", ""},
                          {"A3 BAD [CLIENTBUG] twice\r\n", "Command failed: STARTTLS failed: BAD [CLIENTBUG] twice"}}) {
        feedAtEverySplit(
            row.transcript, [] { return std::make_unique<IMAPStartTLSHandler>("A3"); },
            [&](IMAPStartTLSHandler& handler, bool finished) {
                EXPECT_TRUE(finished);
                EXPECT_EQ(failure(handler), row.error);
            });
    }
    for (const auto& row : std::vector<Row>{{"* BYE Logging out\r\nA4 OK Logout completed.\r\n", ""},
                                            {"* BYE bye\r\nA4 NO odd\r\n", "Logout failed: NO odd"}}) {
        feedAtEverySplit(
            row.transcript, [] { return std::make_unique<LogoutHandler>("A4"); },
            [&](LogoutHandler& handler, bool finished) {
                EXPECT_TRUE(finished);
                EXPECT_EQ(failure(handler), row.error);
                EXPECT_TRUE(handler.untaggedResponses().empty());
            });
    }
}

TEST(SessionHandlers, XOAUTH2SendsCredentialsOnceAndReportsTheServerChallenge) {
    // "{"status":"401"}" in base64.
    const std::string challenge = "eyJzdGF0dXMiOiI0MDEifQ==";
    struct Row {
        const char* name;
        bool inlineSent;
        std::string transcript;
        std::vector<std::string> written;
        std::string error;
        List capabilities;
    };
    const std::vector<Row> rows{
        {"credentials on the first challenge",
         false,
         "+ \r\n* CAPABILITY IMAP4rev1 X\r\nA5 OK done\r\n",
         {"c2VjcmV0\r\n"},
         "",
         {"IMAP4rev1", "X"}},
        {"second challenge is the error",
         false,
         "+ \r\n+ " + challenge + "\r\nA5 NO [AUTHENTICATIONFAILED] no\r\n",
         {"c2VjcmV0\r\n", "\r\n"},
         "Authentication failed: NO [AUTHENTICATIONFAILED] no ({\"status\":\"401\"})",
         {}},
        {"inline credentials: first challenge is the error",
         true,
         "+ " + challenge + "\r\nA5 NO [AUTHENTICATIONFAILED] no\r\n",
         {"\r\n"},
         "Authentication failed: NO [AUTHENTICATIONFAILED] no ({\"status\":\"401\"})",
         {}},
        {"empty error challenge", true, "+ \r\nA5 NO no\r\n", {"\r\n"}, "Authentication failed: NO no", {}},
        // Plain text, once decoded as base64 with its spaces skipped.
        {"plain-text error challenge",
         true,
         "+ Invalid credentials\r\nA5 NO no\r\n",
         {"\r\n"},
         "Authentication failed: NO no (Invalid credentials)",
         {}},
        {"plain text that happens to be base64",
         true,
         "+ Denied==\r\nA5 NO no\r\n",
         {"\r\n"},
         "Authentication failed: NO no (Denied==)",
         {}},
        {"code capabilities", true, "A5 OK [CAPABILITY IMAP4rev1] ok\r\n", {}, "", {"IMAP4rev1"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::shared_ptr<std::vector<std::string>> written;
        feedAtEverySplit(
            row.transcript,
            [&] {
                written = std::make_shared<std::vector<std::string>>();
                return std::make_unique<XOAUTH2AuthenticationHandler>(
                    "A5", "secret", !row.inlineSent, nullptr,
                    [sink = written](std::string line) { sink->push_back(std::move(line)); });
            },
            [&](XOAUTH2AuthenticationHandler& handler, bool finished) {
                EXPECT_TRUE(finished);
                EXPECT_EQ(*written, row.written);
                if (!row.error.empty()) {
                    EXPECT_EQ(failure(handler), row.error);
                    return;
                }
                EXPECT_EQ(handler.takeResult(), row.capabilities);
            });
    }
}

TEST(SessionHandlers, XOAUTH2LogsThatTheServerRefusedButNotWhatItSaid) {
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
    sink->set_pattern("%l %v");
    auto logger = std::make_shared<spdlog::logger>("server", sink);
    std::vector<std::string> written;
    XOAUTH2AuthenticationHandler handler("A6", "secret", false, logger,
                                         [&](std::string line) { written.push_back(std::move(line)); });
    // {"status":"invalid_token"}
    testing::feedInPieces(handler, "+ eyJzdGF0dXMiOiJpbnZhbGlkX3Rva2VuIn0=\r\nA6 NO denied\r\n", {});
    EXPECT_EQ(sink->last_formatted(),
              std::vector<std::string>{"error XOAUTH2 authentication failed with a server challenge\n"});
    EXPECT_EQ(handler.lastServerError(), "{\"status\":\"invalid_token\"}");
    EXPECT_EQ(written, std::vector<std::string>{"\r\n"});
}

TEST(Identification, ParametersKeepTheSixStandardKeysFirst) {
    Identification empty;
    auto parameters = empty.parameters();
    ASSERT_EQ(parameters.size(), 6u);
    EXPECT_EQ(parameters[3].first, "os-version");
    for (const auto& [key, value] : parameters)
        EXPECT_FALSE(value) << key;

    Identification client{"Varek",
                          "1.0",
                          std::nullopt,
                          std::nullopt,
                          std::nullopt,
                          std::nullopt,
                          {{"version", "2.0"}, {"date", std::nullopt}}};
    parameters = client.parameters();
    ASSERT_EQ(parameters.size(), 7u);
    EXPECT_EQ(parameters[1], (std::pair<std::string, std::optional<std::string>>{"version", "2.0"}));
    EXPECT_EQ(parameters[6].first, "date");

    auto server = Identification::fromParameters(
        {{"name", "Dovecot"}, {"NAME", "x"}, {"os", std::nullopt}, {"support-url", "https://example.test"}});
    EXPECT_EQ(server.name, "Dovecot");
    EXPECT_FALSE(server.os);
    EXPECT_EQ(server.value("support-url"), "https://example.test");
    EXPECT_EQ(server.value("NAME"), "x");
    EXPECT_EQ(server.additional.size(), 1u);
}

TEST(IDHandler, TheLastIDResponseIsTheServersIdentification) {
    struct Row {
        std::string transcript;
        std::string error;
        std::optional<std::string> name;
    };
    for (const auto& row : std::vector<Row>{
             {testing::corpusFile("id.imap"), "", "Dovecot"},
             {"* ID (\"name\" \"a\")\r\n* ID (\"name\" \"b\" \"x\" NIL)\r\nA003 OK\r\n", "", "b"},
             {"* ID NIL\r\nA003 OK\r\n", "", std::nullopt},
             {"A003 OK\r\n", "", std::nullopt},
             {"* ID (\"name\" \"a\")\r\nA003 NO [CLIENTBUG] no\r\n", "Command failed: NO [CLIENTBUG] no", std::nullopt},
         }) {
        feedAtEverySplit(
            row.transcript, [] { return std::make_unique<IDHandler>("A003"); },
            [&](IDHandler& handler, bool finished) {
                EXPECT_TRUE(finished);
                if (!row.error.empty()) {
                    EXPECT_EQ(failure(handler), row.error);
                    return;
                }
                EXPECT_EQ(handler.takeResult().name, row.name);
            });
    }
}

} // namespace
} // namespace ostrel::imap
