#include "varek/model/entities/MailboxHierarchy.h"

#include "varek/model/entities/TextOrdering.h"

#include <algorithm>
#include <set>
#include <tuple>

namespace varek::model {

MailboxHierarchyNodeID MailboxHierarchyNodeID::mailbox(const store::Uuid& id) {
    MailboxHierarchyNodeID nodeID;
    nodeID.kind = Kind::mailbox;
    nodeID.mailboxID = id;
    return nodeID;
}

MailboxHierarchyNodeID MailboxHierarchyNodeID::container(const store::Uuid& accountID, std::string path,
                                                         std::string delimiter) {
    MailboxHierarchyNodeID nodeID;
    nodeID.kind = Kind::container;
    nodeID.accountID = accountID;
    nodeID.path = std::move(path);
    nodeID.delimiter = std::move(delimiter);
    return nodeID;
}

std::string MailboxHierarchyNodeID::text() const {
    if (kind == Kind::mailbox) return "mailbox:" + mailboxID.toUpperString();
    return "container:" + accountID.toUpperString() + ":" + delimiter + ":" + path;
}

namespace MailboxHierarchy {
namespace {

using NodeID = MailboxHierarchyNodeID;
using AccountPath = std::tuple<store::Uuid, std::string, std::string>;

struct NodeRecord {
    NodeID id;
    std::optional<store::Uuid> mailboxID;
    store::Uuid accountID;
    std::string path;
    std::string delimiter;
    std::string displayName;
    std::int64_t sortOrder = 100;
};

std::string joinedParentPath(const std::vector<std::string>& components, const std::string& delimiter) {
    std::string parent;
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        if (i > 0) parent += delimiter;
        parent += components[i];
    }
    return parent;
}

std::vector<MailboxHierarchyDescriptor> sortedDescriptors(const std::vector<MailboxHierarchyDescriptor>& descriptors) {
    std::vector<MailboxHierarchyDescriptor> sorted = descriptors;
    std::stable_sort(sorted.begin(), sorted.end(), orderDescriptors);
    return sorted;
}

class TreeBuilder {
public:
    std::map<NodeID, NodeRecord> records;
    std::map<AccountPath, NodeID> pathIndex;
    std::map<NodeID, NodeID> parents;
    std::map<NodeID, std::vector<NodeID>> children;

    NodeID ensureContainer(const store::Uuid& accountID, const std::string& path, const std::string& delimiter) {
        auto indexed = pathIndex.find({accountID, path, delimiter});
        if (indexed != pathIndex.end()) return indexed->second;
        NodeID id = NodeID::container(accountID, path, delimiter);
        if (records.count(id)) return id;
        records.emplace(
            id, NodeRecord{id, std::nullopt, accountID, path, delimiter, leafDisplayName(path, delimiter, ""), 100});
        auto components = pathComponents(path, delimiter);
        if (components && components->size() >= 2) {
            NodeID parent = ensureContainer(accountID, joinedParentPath(*components, delimiter), delimiter);
            if (!(parent == id)) parents[id] = parent;
        }
        return id;
    }

    std::optional<MailboxHierarchyNode> buildNode(const NodeID& id, std::set<NodeID>& path) const {
        auto record = records.find(id);
        if (record == records.end() || path.count(id)) return std::nullopt;
        path.insert(id);
        std::vector<MailboxHierarchyNode> built;
        if (auto childList = children.find(id); childList != children.end()) {
            for (const NodeID& child : childList->second) {
                if (auto node = buildNode(child, path)) built.push_back(std::move(*node));
            }
        }
        path.erase(id);
        std::stable_sort(built.begin(), built.end(), orderNodes);
        const NodeRecord& r = record->second;
        if (!r.mailboxID && built.empty()) return std::nullopt;
        return MailboxHierarchyNode{r.id,        r.mailboxID,   r.accountID, r.path,
                                    r.delimiter, r.displayName, r.sortOrder, std::move(built)};
    }
};

} // namespace

bool orderDescriptors(const MailboxHierarchyDescriptor& a, const MailboxHierarchyDescriptor& b) {
    // Uuid byte order is the order of its hyphenated text.
    if (a.accountID != b.accountID) return a.accountID < b.accountID;
    if (a.path != b.path) {
        int localized = localizedStandardCompare(a.path, b.path);
        if (localized != 0) return localized < 0;
        int plain = plainTextCompare(a.path, b.path);
        if (plain != 0) return plain < 0;
    }
    return a.mailboxID < b.mailboxID;
}

bool orderNodes(const MailboxHierarchyNode& a, const MailboxHierarchyNode& b) {
    if (a.sortOrder != b.sortOrder) return a.sortOrder < b.sortOrder;
    int localized = localizedStandardCompare(a.displayName, b.displayName);
    if (localized != 0) return localized < 0;
    int plain = plainTextCompare(a.path, b.path);
    if (plain != 0) return plain < 0;
    return a.id.text() < b.id.text();
}

std::vector<MailboxHierarchyNode> build(const std::vector<MailboxHierarchyDescriptor>& descriptors) {
    std::vector<MailboxHierarchyDescriptor> sorted = sortedDescriptors(descriptors);
    TreeBuilder builder;
    for (const auto& d : sorted) {
        NodeID id = NodeID::mailbox(d.mailboxID);
        builder.records.insert_or_assign(id, NodeRecord{id, d.mailboxID, d.accountID, d.path, d.delimiter,
                                                        leafDisplayName(d.path, d.delimiter, d.fallbackDisplayName),
                                                        d.sortOrder});
        builder.pathIndex.emplace(AccountPath{d.accountID, d.path, d.delimiter}, id);
    }
    for (const auto& d : sorted) {
        if (d.isPromotedRoot) continue;
        auto components = pathComponents(d.path, d.delimiter);
        if (!components || components->size() < 2) continue;
        NodeID id = NodeID::mailbox(d.mailboxID);
        NodeID parent = builder.ensureContainer(d.accountID, joinedParentPath(*components, d.delimiter), d.delimiter);
        if (!(parent == id)) builder.parents[id] = parent;
    }
    for (const auto& [child, parent] : builder.parents) {
        if (builder.records.count(parent)) builder.children[parent].push_back(child);
    }
    std::vector<MailboxHierarchyNode> roots;
    for (const auto& [id, record] : builder.records) {
        if (builder.parents.count(id)) continue;
        std::set<NodeID> path;
        if (auto node = builder.buildNode(id, path)) roots.push_back(std::move(*node));
    }
    std::stable_sort(roots.begin(), roots.end(), orderNodes);
    return roots;
}

std::map<store::Uuid, store::Uuid> parentMailboxIDs(const std::vector<MailboxHierarchyDescriptor>& descriptors) {
    std::vector<MailboxHierarchyDescriptor> sorted = sortedDescriptors(descriptors);
    std::map<AccountPath, store::Uuid> pathIndex;
    for (const auto& d : sorted)
        pathIndex.emplace(AccountPath{d.accountID, d.path, d.delimiter}, d.mailboxID);
    std::map<store::Uuid, store::Uuid> result;
    for (const auto& d : sorted) {
        if (d.delimiter.empty()) continue;
        auto components = pathComponents(d.path, d.delimiter);
        if (!components || components->size() < 2) continue;
        auto parent = pathIndex.find({d.accountID, joinedParentPath(*components, d.delimiter), d.delimiter});
        if (parent != pathIndex.end() && parent->second != d.mailboxID) result[d.mailboxID] = parent->second;
    }
    return result;
}

} // namespace MailboxHierarchy
} // namespace varek::model
