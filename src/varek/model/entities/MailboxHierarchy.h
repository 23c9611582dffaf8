#pragma once

#include "varek/model/entities/MailboxPath.h"
#include "varek/store/Value.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace varek::model {

// The flat input row for one mailbox of the tree; a plain value that may be
// built on the store's executor and used on any thread.
struct MailboxHierarchyDescriptor {
    store::Uuid accountID;
    store::Uuid mailboxID;
    std::string path;
    std::string delimiter;
    std::string fallbackDisplayName;
    std::int64_t sortOrder = 100;
    bool isPromotedRoot = false;

    bool operator==(const MailboxHierarchyDescriptor&) const = default;
};

// The identity of a tree node: a stored mailbox, or a parent path that has no
// mailbox of its own. Both depend only on stored facts, so rebuilding the tree
// gives every node the same identity again.
struct MailboxHierarchyNodeID {
    enum class Kind { mailbox, container };

    Kind kind = Kind::mailbox;
    store::Uuid mailboxID; // mailbox only
    store::Uuid accountID; // container only
    std::string path;      // container only
    std::string delimiter; // container only

    static MailboxHierarchyNodeID mailbox(const store::Uuid& id);
    static MailboxHierarchyNodeID container(const store::Uuid& accountID, std::string path, std::string delimiter);

    // The text that breaks the last tie between siblings; a container's sorts
    // before a mailbox's.
    std::string text() const;

    bool operator==(const MailboxHierarchyNodeID&) const = default;
    auto operator<=>(const MailboxHierarchyNodeID&) const = default;
};

struct MailboxHierarchyNode {
    MailboxHierarchyNodeID id;
    std::optional<store::Uuid> mailboxID;
    store::Uuid accountID;
    std::string path;
    std::string delimiter;
    std::string displayName;
    std::int64_t sortOrder = 100;
    std::vector<MailboxHierarchyNode> children;

    bool operator==(const MailboxHierarchyNode&) const = default;
};

namespace MailboxHierarchy {

// The sidebar tree of one account: special-use mailboxes at the top level,
// containers for parent paths without a mailbox, siblings by role rank and
// then name. Pure.
std::vector<MailboxHierarchyNode> build(const std::vector<MailboxHierarchyDescriptor>& descriptors);

// Mailbox id -> id of the mailbox at its parent path, for the stored `parent`
// links. Ignores promoted roots and creates no containers.
std::map<store::Uuid, store::Uuid> parentMailboxIDs(const std::vector<MailboxHierarchyDescriptor>& descriptors);

// Strict "comes before" tests.
bool orderDescriptors(const MailboxHierarchyDescriptor& a, const MailboxHierarchyDescriptor& b);
bool orderNodes(const MailboxHierarchyNode& a, const MailboxHierarchyNode& b);

} // namespace MailboxHierarchy
} // namespace varek::model
