#include "varek/model/entities/MailboxType.h"

#include <gtest/gtest.h>

using namespace varek::model;

TEST(MailboxType, RawValuesParseExactlyAndRankJunkBeforeTrash) {
    for (MailboxType type : allMailboxTypes)
        EXPECT_EQ(mailboxTypeFromRawValue(rawValue(type)), type);
    EXPECT_FALSE(mailboxTypeFromRawValue("Inbox"));
    EXPECT_FALSE(mailboxTypeFromRawValue("INBOX"));
    EXPECT_FALSE(mailboxTypeFromRawValue(""));
    EXPECT_LT(sortRank(MailboxType::junk), sortRank(MailboxType::trash));
    EXPECT_EQ(sortRank(std::optional<MailboxType>{}), 100);
    EXPECT_FALSE(isPromotedRole(MailboxType::other));
    EXPECT_TRUE(isPromotedRole(MailboxType::archive));
}

TEST(MailboxType, InfersRolesFromNamesInSevenLanguages) {
    struct Case {
        const char* path;
        const char* name;
        MailboxType expected;
    };
    const Case cases[] = {
        {"!!!", "!!!", MailboxType::other},
        {"Входящие", "Входящие", MailboxType::other},
        {"受信トレイ", "受信トレイ", MailboxType::other},
        {"Sent-Items", "Sent-Items", MailboxType::sent},
        {"SENT_ITEMS", "SENT_ITEMS", MailboxType::sent},
        {"Sent Items", "Sent Items", MailboxType::sent},
        {"SentItems", "SentItems", MailboxType::sent},
        {"Éléments envoyés", "Éléments envoyés", MailboxType::sent},
        {"INBOX/Sent", "INBOX/Sent", MailboxType::sent},
        {"Boîte de réception", "Boîte de réception", MailboxType::inbox},
        {"All Mail", "All Mail", MailboxType::archive},
        {"[Mail]/All Mail", "All Mail", MailboxType::archive},
        {"Tous les messages", "Tous les messages", MailboxType::archive},
        {"Courrier indésirable", "Courrier indésirable", MailboxType::junk},
        {"Deleted Messages", "Deleted Messages", MailboxType::trash},
        {"Papierkorb", "Papierkorb", MailboxType::trash},
        {"Entwürfe", "Entwürfe", MailboxType::drafts},
        {"xall mail", "xall mail", MailboxType::other},
        {"Project Bin", "Project Bin", MailboxType::trash},
        {"ＳＰＡＭ", "ＳＰＡＭ", MailboxType::junk},
        {"Work", "Work", MailboxType::other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(inferredMailboxType(c.path, c.name), c.expected) << c.path << " / " << c.name;
}
