// The handlers over exchanges recorded from the kit's Dovecot (corpus/):
// each recording cut to one command's answer and fed at every split point.

#include "ostrel/imap/commands/CopyHandler.h"
#include "ostrel/imap/commands/IdleHandler.h"
#include "ostrel/imap/commands/LoginHandler.h"
#include "ostrel/imap/commands/SelectHandler.h"

#include "HandlerOutcome.h"
#include "HandlerTranscript.h"

#include <gtest/gtest.h>

#include <sstream>

namespace ostrel::imap {
namespace {

using testing::corpusFile;
using testing::runAtEverySplit;

// The answer to command `tag` in a recording: its lines after the tagged
// line of the command before it. `untaggedOnly` leaves out its own tagged
// line.
std::string exchange(const std::string& name, const std::string& tag, bool untaggedOnly = false) {
    std::istringstream lines(corpusFile(name));
    std::string answer;
    for (std::string line; std::getline(lines, line);) {
        line += "\n";
        if (line.starts_with(tag + " ")) return untaggedOnly ? answer : answer + line;
        answer = line.starts_with("A") ? std::string() : answer + line;
    }
    ADD_FAILURE() << tag << " not in " << name;
    return {};
}

std::string joined(const std::vector<std::string>& list) {
    std::string out;
    for (const auto& item : list)
        out += (out.empty() ? "" : " ") + item;
    return out;
}

template <class Handler>
std::string completion(const std::string& transcript, const std::string& tag) {
    return runAtEverySplit<Handler>(
        transcript, [&] { return std::make_unique<Handler>(tag); }, [](std::monostate&) { return std::string("OK"); });
}

TEST(RecordedExchanges, SessionAndMailboxCommands) {
    EXPECT_EQ(runAtEverySplit<IMAPGreetingHandler>(
                  corpusFile("greeting.imap"), [] { return std::make_unique<IMAPGreetingHandler>(); },
                  [](std::vector<std::string>& list) { return joined(list); }),
              "IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE LITERAL+ AUTH=PLAIN AUTH=LOGIN");
    auto login = runAtEverySplit<LoginHandler>(
        corpusFile("login.imap"), [] { return std::make_unique<LoginHandler>("A001"); },
        [](std::vector<std::string>& list) { return joined(list); });
    EXPECT_TRUE(login.starts_with("IMAP4rev1 SASL-IR") && login.find("UIDPLUS") != std::string::npos) << login;
    auto capability = runAtEverySplit<CapabilityHandler>(
        corpusFile("capability.imap"), [] { return std::make_unique<CapabilityHandler>("A002"); },
        [](std::vector<std::string>& list) { return joined(list); });
    EXPECT_NE(capability.find(" MOVE"), std::string::npos) << capability;

    EXPECT_EQ(runAtEverySplit<StatusHandler>(
                  exchange("status.imap", "A018"), [] { return std::make_unique<StatusHandler>("A018"); },
                  [](StatusData& status) {
                      return status.mailbox.text() + " " + std::to_string(*status.value("MESSAGES")) + " " +
                             std::to_string(*status.value("RECENT"));
                  }),
              "Entw\xC3\xBCrfe 1 1");
    EXPECT_EQ(runAtEverySplit<SelectHandler>(
                  exchange("errors.imap", "A037"), [] { return std::make_unique<SelectHandler>("A037"); },
                  [](Mailbox::Status& status) { return status.description(); }),
              "ERROR Select mailbox failed: NO Mailbox doesn't exist: Nonexistent (0.001 + 0.000 secs).");
    EXPECT_EQ(completion<MailboxManagementHandler>(corpusFile("subscribe.imap"), "A008"), "OK");
    EXPECT_EQ(completion<CreateMailboxHandler>(exchange("create.imap", "A007"), "A007"), "OK");
    EXPECT_EQ(completion<LogoutHandler>(corpusFile("logout.imap"), "A039"), "OK");
}

TEST(RecordedExchanges, MessageCommands) {
    EXPECT_EQ(completion<StoreHandler>(exchange("store.imap", "A029"), "A029"), "OK");
    EXPECT_EQ(completion<ExpungeHandler>(exchange("expunge.imap", "A036"), "A036"), "OK");
    EXPECT_EQ(completion<UnselectHandler>(exchange("errors.imap", "A038"), "A038"),
              "ERROR Command failed: BAD response: No mailbox selected (0.001 + 0.000 secs).");
    EXPECT_EQ(runAtEverySplit<NoopHandler>(
                  exchange("expunge.imap", "A036", true) + corpusFile("noop.imap"),
                  [] { return std::make_unique<NoopHandler>("A034"); },
                  [](std::vector<IMAPServerEvent>& events) { return std::to_string(events.size()); }),
              "2");
}

} // namespace
} // namespace ostrel::imap
