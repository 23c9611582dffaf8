#include "varek/model/entities/MailboxHierarchy.h"

#include "varek/model/entities/MailboxType.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace varek::model;
using varek::store::Uuid;

namespace {

Uuid uuid(int n) {
    Uuid id;
    id.bytes[15] = std::uint8_t(n);
    id.bytes[14] = std::uint8_t(n >> 8);
    return id;
}

const Uuid account = uuid(1000);

MailboxHierarchyDescriptor descriptor(int id, std::string path, std::optional<MailboxType> role = std::nullopt,
                                      std::string name = "", std::string delimiter = "/") {
    return {account,         uuid(id),       std::move(path),     std::move(delimiter),
            std::move(name), sortRank(role), isPromotedRole(role)};
}

std::vector<std::string> names(const std::vector<MailboxHierarchyNode>& nodes) {
    std::vector<std::string> result;
    for (const auto& node : nodes)
        result.push_back(node.displayName);
    return result;
}

} // namespace

TEST(MailboxHierarchy, BuildsTheSidebarTreeOfTheExample) {
    std::vector<MailboxHierarchyDescriptor> input{
        descriptor(1, "INBOX", MailboxType::inbox, "INBOX"),
        descriptor(2, "INBOX/Sent", MailboxType::sent, "INBOX/Sent"),
        descriptor(3, "INBOX/Work", std::nullopt, "Work"),
        descriptor(4, "Lists/Club/News", std::nullopt, "News"),
        descriptor(5, "Archive", MailboxType::archive, "Archive"),
    };
    auto roots = MailboxHierarchy::build(input);
    ASSERT_EQ(names(roots), (std::vector<std::string>{"INBOX", "Sent", "Archive", "Lists"}));
    EXPECT_EQ(names(roots[0].children), (std::vector<std::string>{"Work"}));
    EXPECT_EQ(roots[3].id, MailboxHierarchyNodeID::container(account, "Lists", "/"));
    EXPECT_FALSE(roots[3].mailboxID);
    ASSERT_EQ(names(roots[3].children), (std::vector<std::string>{"Club"}));
    EXPECT_EQ(names(roots[3].children[0].children), (std::vector<std::string>{"News"}));

    auto parents = MailboxHierarchy::parentMailboxIDs(input);
    EXPECT_EQ(parents, (std::map<Uuid, Uuid>{{uuid(2), uuid(1)}, {uuid(3), uuid(1)}}));

    // The same mailboxes in any order give the same tree.
    std::mt19937 random(7);
    for (int round = 0; round < 5; ++round) {
        std::shuffle(input.begin(), input.end(), random);
        EXPECT_EQ(MailboxHierarchy::build(input), roots);
    }
    EXPECT_TRUE(MailboxHierarchy::build({}).empty());
}

TEST(MailboxHierarchy, OrdersSiblingsAndHandlesOddPaths) {
    auto roots = MailboxHierarchy::build({
        descriptor(1, "Project 2"),
        descriptor(2, "project 10"),
        descriptor(3, "Project 9"),
        descriptor(4, "Aardvark"),
        descriptor(5, "Drafts", MailboxType::drafts),
        descriptor(6, "Inbox", MailboxType::inbox),
        descriptor(7, "a//b"),
        descriptor(8, "flat/name", std::nullopt, "", ""),
    });
    EXPECT_EQ(names(roots), (std::vector<std::string>{"Inbox", "Drafts", "a//b", "Aardvark", "flat/name", "Project 2",
                                                      "Project 9", "project 10"}));

    // Missing levels become containers; a duplicated path owns its children
    // through the mailbox that sorts first; another delimiter is another key.
    roots = MailboxHierarchy::build({
        descriptor(1, "A/B/C"),
        descriptor(3, "D"),
        descriptor(2, "D"),
        descriptor(4, "D/E"),
        descriptor(5, "A.X", std::nullopt, "", "."),
    });
    ASSERT_EQ(names(roots), (std::vector<std::string>{"A", "A", "D", "D"}));
    const auto& containerA = roots[0].delimiter == "/" ? roots[0] : roots[1];
    EXPECT_EQ(containerA.sortOrder, 100);
    ASSERT_EQ(containerA.children.size(), 1u);
    EXPECT_EQ(containerA.children[0].displayName, "B");
    EXPECT_EQ(containerA.children[0].id, MailboxHierarchyNodeID::container(account, "A/B", "/"));
    EXPECT_EQ(roots[2].mailboxID, uuid(2));
    EXPECT_EQ(names(roots[2].children), (std::vector<std::string>{"E"}));
    EXPECT_TRUE(roots[3].children.empty());
}
