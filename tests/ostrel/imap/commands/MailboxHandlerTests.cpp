#include "ostrel/imap/commands/ListCommandHandler.h"
#include "ostrel/imap/commands/NamespaceHandler.h"
#include "ostrel/imap/commands/SelectHandler.h"

#include "HandlerTranscript.h"

#include <gtest/gtest.h>

#include <memory>

namespace ostrel::imap {
namespace {

using testing::failure;
using testing::feedAtEverySplit;
using Attributes = Mailbox::Info::Attributes;

std::vector<std::string> descriptions(const std::vector<Mailbox::Info>& list) {
    std::vector<std::string> out;
    for (const auto& info : list)
        out.push_back(info.description());
    return out;
}

TEST(ListCommandHandler, ConvertsEveryListAndLsubEntry) {
    // The recorded first answer of the kit's Dovecot, then one of each odd case.
    auto recorded = testing::corpusBefore("list.imap", "A014 OK");
    feedAtEverySplit(
        recorded + "* LIST (\\Marked) NIL \"Caf\xC3\"\r\n* LSUB () \"\xE9\" Old\r\nA014 OK done\r\n",
        [] { return std::make_unique<ListCommandHandler>("A014"); },
        [](ListCommandHandler& handler, bool finished) {
            EXPECT_TRUE(finished);
            EXPECT_EQ(descriptions(handler.takeResult()),
                      (std::vector<std::string>{
                          "Info(Archive, attributes: [noSelect, hasChildren], delimiter: /)",
                          "Info(Archive/2024, attributes: [hasNoChildren], delimiter: /)",
                          "Info(Entw\xC3\xBC"
                          "rfe, attributes: [hasNoChildren], delimiter: /)",
                          "Info(Drafts, attributes: [hasNoChildren, \\Drafts], delimiter: /)",
                          "Info(Sent, attributes: [hasNoChildren, \\Sent], delimiter: /)",
                          "Info(Trash, attributes: [hasNoChildren, \\Trash], delimiter: /)",
                          "Info(Junk, attributes: [hasNoChildren, \\Junk], delimiter: /)",
                          "Info(INBOX, attributes: [hasNoChildren], delimiter: /)",
                          "Info(Caf\xEF\xBF\xBD, attributes: [marked])",
                          "Info(Old, delimiter: \xC3\xA9)",
                      }));
        });
    feedAtEverySplit(
        "A1 OK\r\n", [] { return std::make_unique<ListCommandHandler>("A1"); },
        [](ListCommandHandler& handler, bool) { EXPECT_TRUE(handler.takeResult().empty()); });
    feedAtEverySplit(
        "* LIST () \"/\" a\r\nA1 NO [CANNOT] x\r\n", [] { return std::make_unique<ListCommandHandler>("A1"); },
        [](ListCommandHandler& handler, bool) { EXPECT_EQ(failure(handler), "Command failed: List command failed"); });
}

TEST(MailboxInfo, AttributesDescriptionsAndFinders) {
    struct Row {
        std::vector<std::string> server;
        std::uint16_t raw;
    };
    for (const auto& row : std::vector<Row>{
             {{"\\NoSelect"}, Attributes::noSelect},
             {{"\\NOSELECT", "\\Remote", "\\All"}, Attributes::noSelect},
             {{"\\archive"}, 0},
             {{"\\Sent", "\\HasNoChildren"}, 0x0204},
             {{"X\\TrashY"}, Attributes::trash},
             {{}, 0},
         }) {
        EXPECT_EQ(Attributes::fromServer(row.server).rawValue(), row.raw) << ::testing::PrintToString(row.server);
    }
    EXPECT_EQ(Attributes().description(), "[]");
    Attributes set{Attributes::sent, Attributes::hasNoChildren};
    EXPECT_FALSE(set.insert(Attributes::sent));
    EXPECT_TRUE(set.remove(Attributes::sent));
    EXPECT_EQ(set, Attributes(Attributes::hasNoChildren));
    EXPECT_TRUE(set.isSubset(Attributes{Attributes::hasNoChildren, Attributes::junk}));

    EXPECT_EQ(Mailbox::Info::delimiterCharacter(0x2F), "/");
    EXPECT_FALSE(Mailbox::Info::delimiterCharacter(0));
    EXPECT_EQ(Mailbox::Info::delimiterCharacter(0xE9), "\xC3\xA9");
    EXPECT_FALSE((Mailbox::Info{"A", Attributes(Attributes::noSelect), {}, {}}.isSelectable()));

    std::vector<Mailbox::Info> list{{"inbox", {}, "/", {}},
                                    {"Trash", {}, "/", {}},
                                    {"Posteingang", Attributes(Attributes::inbox), "/", {}},
                                    {"Bin", Attributes(Attributes::trash), "/", {}},
                                    {"Later", Attributes(Attributes::flagged), "/", {}}};
    EXPECT_EQ(inboxMailbox(list)->name, "Posteingang");
    EXPECT_EQ(trashMailbox(list)->name, "Bin");
    EXPECT_EQ(flaggedMailbox(list)->name, "Later");
    EXPECT_EQ(specialUseMailboxes(list).size(), 3u);
    list.erase(list.begin() + 2, list.end());
    EXPECT_EQ(inboxMailbox(list)->name, "inbox");
    EXPECT_FALSE(trashMailbox(list));
    EXPECT_FALSE(junkMailbox(list));
}

TEST(MailboxStatus, LastMessagesAndDescription) {
    Mailbox::Status status;
    EXPECT_EQ(status.description(), "Status(messages=0)");
    EXPECT_FALSE(status.lastMessages(10));
    status.messageCount = 100;
    EXPECT_EQ(status.lastMessages(10)->ranges(), (std::vector<NumberRangeSet::Range>{{91, 100}}));
    status.messageCount = 5;
    EXPECT_EQ(status.lastMessages(50)->ranges(), (std::vector<NumberRangeSet::Range>{{1, 5}}));
    EXPECT_FALSE(status.lastMessages(0));
    status = {12, 1, 3, 0, {}, true, {}, {}};
    EXPECT_EQ(status.description(), "Status(messages=12, firstUnseen=3, recent=1, readonly)");
}

TEST(SelectHandler, ReadsTheUntaggedDataOnly) {
    feedAtEverySplit(
        testing::corpusFile("select.imap"), [] { return std::make_unique<SelectHandler>("A019"); },
        [](SelectHandler& handler, bool finished) {
            EXPECT_TRUE(finished);
            auto status = handler.takeResult();
            EXPECT_EQ(status.messageCount, 4);
            EXPECT_EQ(status.recentCount, 4);
            EXPECT_EQ(status.uidValidity, 1797449909u);
            EXPECT_EQ(status.uidNext, UID{5});
            EXPECT_EQ(status.firstUnseen, 0);
            EXPECT_FALSE(status.isReadOnly);
            ASSERT_EQ(status.availableFlags.size(), 6u);
            EXPECT_EQ(status.availableFlags[5], Flag::custom("$Forwarded"));
            ASSERT_EQ(status.permanentFlags.size(), 7u);
            EXPECT_EQ(status.permanentFlags[6].text(), "wildcard");
        });
    feedAtEverySplit(
        "* 3 EXISTS\r\n* 9 EXISTS\r\n* OK [PERMANENTFLAGS (\\Deleted \\seen \\*)] x\r\n* OK [UNSEEN 2] u\r\n"
        "* OK [UIDVALIDITY 99999999999] too large\r\n* OK [READ-ONLY] ro\r\n* NO [ALERT] ignored\r\n"
        "A1 OK [READ-WRITE] [UIDNEXT 7] done\r\n",
        [] { return std::make_unique<SelectHandler>("A1"); },
        [](SelectHandler& handler, bool) {
            auto status = handler.takeResult();
            EXPECT_EQ(status.messageCount, 9);
            EXPECT_EQ(status.firstUnseen, 2);
            EXPECT_EQ(status.uidValidity, 0u);
            EXPECT_EQ(status.uidNext, UID{0});
            EXPECT_TRUE(status.isReadOnly);
            EXPECT_TRUE(status.availableFlags.empty());
            EXPECT_EQ(status.permanentFlags,
                      (std::vector<Flag>{Flag::Kind::deleted, Flag::Kind::seen, Flag::custom("wildcard")}));
        });
    feedAtEverySplit(
        "A1 OK [READ-ONLY] done\r\n", [] { return std::make_unique<SelectHandler>("A1"); },
        [](SelectHandler& handler, bool) { EXPECT_FALSE(handler.takeResult().isReadOnly); });
    feedAtEverySplit(
        "* 1 EXISTS\r\nA1 NO [NONEXISTENT] Mailbox doesn't exist: X\r\n",
        [] { return std::make_unique<SelectHandler>("A1"); },
        [](SelectHandler& handler, bool) {
            EXPECT_EQ(failure(handler), "Select mailbox failed: NO [NONEXISTENT] Mailbox doesn't exist: X");
        });
}

TEST(StatusHandler, TheLastStatusDataWins) {
    feedAtEverySplit(
        "* STATUS a (MESSAGES 1)\r\n* STATUS b (MESSAGES 2 UNSEEN 1)\r\nA2 OK\r\n",
        [] { return std::make_unique<StatusHandler>("A2"); },
        [](StatusHandler& handler, bool) {
            auto status = handler.takeResult();
            EXPECT_EQ(status.mailbox.wire(), "b");
            EXPECT_EQ(status.value("MESSAGES"), 2u);
        });
    feedAtEverySplit(
        "A2 OK\r\n", [] { return std::make_unique<StatusHandler>("A2"); },
        [](StatusHandler& handler, bool) { EXPECT_TRUE(handler.takeResult().attributes.empty()); });
    feedAtEverySplit(
        "A2 NO [NONEXISTENT] x\r\n", [] { return std::make_unique<StatusHandler>("A2"); },
        [](StatusHandler& handler, bool) {
            EXPECT_EQ(failure(handler), "Command failed: STATUS command failed: NO [NONEXISTENT] x");
        });
}

TEST(NamespaceAndQuotaHandlers, TakeTheLastDataAndFailWithoutAny) {
    feedAtEverySplit(
        testing::corpusFile("namespace.imap"), [] { return std::make_unique<NamespaceHandler>("A004"); },
        [](NamespaceHandler& handler, bool) {
            auto response = handler.takeResult();
            ASSERT_EQ(response.personal.size(), 1u);
            EXPECT_EQ(response.personal[0].prefix, "");
            EXPECT_EQ(response.personal[0].delimiter, '/');
            EXPECT_TRUE(response.otherUsers.empty());
        });
    feedAtEverySplit(
        "* NAMESPACE ((\"a\xFF"
        "b.\" NIL)) NIL ((\"#p\" \"/\" \"X\" (\"1\")))\r\nA4 OK\r\n",
        [] { return std::make_unique<NamespaceHandler>("A4"); },
        [](NamespaceHandler& handler, bool) {
            auto response = handler.takeResult();
            EXPECT_EQ(response.personal[0].prefix, "a\xEF\xBF\xBD"
                                                   "b.");
            EXPECT_FALSE(response.personal[0].delimiter);
            EXPECT_EQ(response.shared[0].prefix, "#p");
        });
    feedAtEverySplit(
        "A4 OK\r\n", [] { return std::make_unique<NamespaceHandler>("A4"); },
        [](NamespaceHandler& handler, bool) {
            EXPECT_EQ(failure(handler), "Command failed: NAMESPACE response missing");
        });

    feedAtEverySplit(
        "* QUOTAROOT INBOX \"\" r\r\n* QUOTA \"\" (STORAGE 1 2)\r\n* QUOTA \"r\xFF\" (STORAGE 10 512 MESSAGE 3 "
        "100)\r\nA5 OK\r\n",
        [] { return std::make_unique<QuotaHandler>("A5"); },
        [](QuotaHandler& handler, bool) {
            EXPECT_EQ(handler.takeResult(), (Quota{"", {{"STORAGE", 10, 512}, {"MESSAGE", 3, 100}}}));
        });
    struct Row {
        std::string transcript;
        std::string error;
    };
    for (const auto& row : std::vector<Row>{
             {"* QUOTAROOT INBOX\r\nA033 OK\r\n", "Command failed: QUOTA response missing"},
             {testing::corpusFile("quota.imap"),
              "Command failed: BAD Error in IMAP command GETQUOTAROOT: Unknown command (0.001 + 0.000 secs)."},
             {"* BYE shutting down\r\n", "Connection failed: Server terminated connection: shutting down"},
         }) {
        feedAtEverySplit(
            row.transcript, [] { return std::make_unique<QuotaHandler>("A033"); },
            [&](QuotaHandler& handler, bool finished) {
                EXPECT_TRUE(finished);
                EXPECT_EQ(failure(handler), row.error);
            });
    }
}

TEST(MailboxManagementAndUnselect, CompleteOrCarryTheServersText) {
    feedAtEverySplit(
        "A6 NO [ALREADYEXISTS] exists\r\n", [] { return std::make_unique<MailboxManagementHandler>("A6"); },
        [](MailboxManagementHandler& handler, bool) {
            EXPECT_EQ(failure(handler), "Command failed: NO [ALREADYEXISTS] exists");
        });
    feedAtEverySplit(
        "A6 OK\r\n", [] { return std::make_unique<MailboxManagementHandler>("A6"); },
        [](MailboxManagementHandler& handler, bool) { EXPECT_EQ(failure(handler), ""); });
    feedAtEverySplit(
        "A7 BAD No mailbox selected\r\n", [] { return std::make_unique<UnselectHandler>("A7"); },
        [](UnselectHandler& handler, bool) {
            EXPECT_EQ(failure(handler), "Command failed: BAD response: No mailbox selected");
        });
    feedAtEverySplit(
        "A7 NO [CANNOT] Not now\r\n", [] { return std::make_unique<UnselectHandler>("A7"); },
        [](UnselectHandler& handler, bool) {
            EXPECT_EQ(failure(handler), "Command failed: NO response: [CANNOT] Not now");
        });
}

} // namespace
} // namespace ostrel::imap
