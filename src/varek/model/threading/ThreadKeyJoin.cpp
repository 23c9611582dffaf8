#include "varek/model/threading/ThreadKeyJoin.h"

#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/model/threading/ConversationIdentifier.h"
#include "varek/model/threading/ConversationIdentity.h"

#include <functional>
#include <map>
#include <set>
#include <unordered_map>

namespace varek::model {
namespace {

constexpr std::size_t valuesPerFetch = 800;
// As many identifier rows as the reader follows for one conversation; past
// that the join works with what it has read.
constexpr std::size_t rowsAllowed = 20000;

// A message taking part: an arrival or a stored row sharing an identifier
// with one. Of a stored row only the identifiers it shares are known.
struct Node {
    std::optional<Message> arrival;
    store::Uuid id;
    std::string ownID;
    std::set<std::string> values;
    std::vector<std::string> ancestors; // of an arrival: References, then In-Reply-To
    std::optional<std::string> key;
    bool keySetHere = false;
};

// Thread-wide renames: every row stored under a key that was joined into
// another ends under the other.
class KeyUnion {
public:
    std::string find(const std::string& key) const {
        const std::string* current = &key;
        for (auto next = parent_.find(*current); next != parent_.end(); next = parent_.find(*current))
            current = &next->second;
        return *current;
    }
    void join(const std::string& from, const std::string& into) {
        std::string root = find(from);
        std::string target = find(into);
        if (root != target) parent_[root] = target;
    }
    std::vector<std::string> renamed() const {
        std::vector<std::string> keys;
        for (const auto& [key, next] : parent_)
            keys.push_back(key);
        return keys;
    }

private:
    std::map<std::string, std::string> parent_;
};

std::vector<std::string> ancestorsOf(const Message& message, const std::string& ownID) {
    std::vector<std::string> ordered;
    std::set<std::string> seen;
    const auto add = [&](std::string_view value) {
        forEachIdentifierToken(value, [&](std::string_view token) {
            auto normalized = normalizedMessageID(std::string(token));
            if (normalized && *normalized != ownID && seen.insert(*normalized).second)
                ordered.push_back(std::move(*normalized));
            return true;
        });
    };
    for (const auto& reference : message.references())
        add(reference);
    if (const auto inReplyTo = message.inReplyTo()) add(*inReplyTo);
    return ordered;
}

template <typename Values>
void forEachChunk(const Values& values, const std::function<void(std::vector<store::Value>)>& handle) {
    std::vector<store::Value> chunk;
    for (const auto& value : values) {
        chunk.emplace_back(value);
        if (chunk.size() == valuesPerFetch) handle(std::exchange(chunk, {}));
    }
    if (!chunk.empty()) handle(std::move(chunk));
}

const std::string* textOf(const store::Value& value) { return std::get_if<std::string>(&value); }

class Join {
public:
    Join(const store::Uuid& accountID, store::ObjectContext& context) : accountID_(accountID), context_(context) {}

    void addArrival(const Message& message) {
        store::ManagedObject& object = message.object();
        if (object.context() != &context_ || object.isDeleted()) return;
        if (message.conversationIdentityVersionRaw() != ConversationIdentifier::stateIndexed) return;
        auto identity = computeConversationIdentity(message.messageId(), message.inReplyTo(), message.references());
        if (!identity || identity->identifiers.empty()) return;
        Node node = nodeOf(message, std::move(identity->identifiers));
        node.arrival = message;
        node.ancestors = ancestorsOf(message, node.ownID);
        add(std::move(node));
    }

    void readStoredNeighbours() {
        std::set<std::string> wanted;
        for (const Node& node : nodes_)
            wanted.insert(node.values.begin(), node.values.end());
        std::size_t rows = 0;
        forEachChunk(wanted, [&](std::vector<store::Value> chunk) {
            if (rows >= rowsAllowed) return;
            store::FetchRequest request(std::string(ConversationIdentifier::entityName),
                                        store::Predicate::equal("accountID", accountID_) &&
                                            store::Predicate::in("normalizedValue", std::move(chunk)));
            request.limit = rowsAllowed - rows;
            const auto found = context_.fetchValues(
                request, {"messageID", "normalizedValue", "message.messageId", "message.threadId"});
            ++counts_.fetchCount;
            counts_.recordCount += std::int64_t(found.size());
            rows += found.size();
            for (const auto& row : found)
                addStoredRow(row);
        });
        addUnsavedMessages();
    }

    void joinArrivals() {
        for (std::size_t index = 0; index < nodes_.size(); ++index) {
            if (nodes_[index].arrival) joinArrival(index);
        }
    }

    void write() {
        std::unordered_map<store::Uuid, std::string> singles;
        for (std::size_t index = 0; index < nodes_.size(); ++index) {
            Node& node = nodes_[index];
            const auto key = currentKey(index);
            if (node.arrival) {
                if (key && key != node.arrival->threadId()) node.arrival->setThreadId(key);
            } else if (node.keySetHere && key) {
                singles.emplace(node.id, *key);
            }
        }
        const auto renamed = keys_.renamed();
        const auto update = [&](store::Predicate which) {
            store::FetchRequest request(std::string(Message::entityName),
                                        store::Predicate::equal("mailbox.account.id", accountID_) && std::move(which));
            request.batchSize = 500;
            const auto found = context_.fetch(request);
            ++counts_.fetchCount;
            counts_.recordCount += std::int64_t(found.size());
            for (store::ManagedObject* row : found) {
                Message message(*row);
                std::optional<std::string> key;
                if (auto single = singles.find(message.id()); single != singles.end())
                    key = single->second;
                else if (auto stored = message.threadId(); stored && threadKeyNamesMessage(*stored))
                    key = keys_.find(*stored);
                if (key && key != message.threadId()) message.setThreadId(key);
            }
        };
        forEachChunk(renamed, [&](std::vector<store::Value> chunk) {
            update(store::Predicate::in("threadId", std::move(chunk)));
        });
        std::vector<store::Uuid> singleIDs;
        for (const auto& [id, key] : singles)
            singleIDs.push_back(id);
        forEachChunk(singleIDs,
                     [&](std::vector<store::Value> chunk) { update(store::Predicate::in("id", std::move(chunk))); });
    }

    ThreadKeyJoin::Counts counts() const { return counts_; }

private:
    static Node nodeOf(const Message& message, std::vector<std::string> identifiers) {
        Node node;
        node.id = message.id();
        node.ownID = normalizedMessageID(message.messageId()).value_or("");
        node.values.insert(std::make_move_iterator(identifiers.begin()), std::make_move_iterator(identifiers.end()));
        node.key = message.threadId();
        return node;
    }

    void add(Node node) {
        const std::size_t index = nodes_.size();
        for (const auto& value : node.values)
            byValue_[value].push_back(index);
        if (!node.ownID.empty()) byOwnID_[node.ownID].push_back(index);
        byID_.emplace(node.id, index);
        nodes_.push_back(std::move(node));
    }

    // Rows this context inserted before (an earlier page it has not saved)
    // have no saved identifier rows to be found by.
    void addUnsavedMessages() {
        for (store::ManagedObject* object : context_.insertedObjects()) {
            if (object->isDeleted() || object->entity().name != Message::entityName) continue;
            const Message message(*object);
            if (byID_.contains(message.id()) ||
                message.conversationIdentityVersionRaw() != ConversationIdentifier::stateIndexed)
                continue;
            const auto mailbox = message.mailbox();
            const auto account = mailbox ? mailbox->account() : std::nullopt;
            if (!account || account->id() != accountID_) continue;
            auto identity = computeConversationIdentity(message.messageId(), message.inReplyTo(), message.references());
            if (identity && !identity->identifiers.empty()) add(nodeOf(message, std::move(identity->identifiers)));
        }
    }

    void addStoredRow(const std::vector<store::Value>& row) {
        const auto* id = std::get_if<store::Uuid>(&row.at(0));
        const auto* value = textOf(row.at(1));
        if (!id || !value) return;
        auto found = byID_.find(*id);
        if (found == byID_.end()) {
            Node node;
            node.id = *id;
            const auto* messageId = textOf(row.at(2));
            node.ownID =
                normalizedMessageID(messageId ? std::optional<std::string>(*messageId) : std::nullopt).value_or("");
            if (const auto* threadId = textOf(row.at(3))) node.key = *threadId;
            add(std::move(node));
            found = byID_.find(*id);
        }
        if (nodes_[found->second].values.insert(*value).second) byValue_[*value].push_back(found->second);
    }

    std::optional<std::string> currentKey(std::size_t index) const {
        const auto& key = nodes_[index].key;
        if (key && threadKeyNamesMessage(*key)) return keys_.find(*key);
        return key;
    }

    std::optional<std::string> namingKey(std::size_t index) const {
        auto key = currentKey(index);
        if (key && threadKeyNamesMessage(*key)) return key;
        return std::nullopt;
    }

    // The smallest naming key among `candidates` that `accept` lets
    // through, so that the choice does not depend on the order rows were
    // read in.
    std::optional<std::string> pick(const std::unordered_map<std::string, std::vector<std::size_t>>& index,
                                    const std::string& value, std::size_t arrival,
                                    const std::function<bool(const Node&)>& accept = {}) const {
        const auto candidates = index.find(value);
        if (candidates == index.end()) return std::nullopt;
        std::optional<std::string> best;
        for (std::size_t candidate : candidates->second) {
            if (candidate == arrival || (accept && !accept(nodes_[candidate]))) continue;
            if (auto key = namingKey(candidate); key && (!best || *key < *best)) best = std::move(key);
        }
        return best;
    }

    // Its own copies first, then its ancestors from the root down, then a
    // message that shares an ancestor without answering it.
    void joinArrival(std::size_t arrival) {
        const Node& node = nodes_[arrival];
        std::set<std::size_t> neighbours;
        for (const auto& value : node.values) {
            for (std::size_t index : byValue_[value])
                if (index != arrival) neighbours.insert(index);
        }
        if (neighbours.empty()) return;
        const std::string& own = node.ownID;
        std::optional<std::string> chosen;
        if (!own.empty()) chosen = pick(byOwnID_, own, arrival);
        for (const auto& ancestor : node.ancestors) {
            if (chosen) break;
            chosen = pick(byOwnID_, ancestor, arrival);
        }
        for (const auto& ancestor : node.ancestors) {
            if (chosen) break;
            chosen = pick(byValue_, ancestor, arrival,
                          [&](const Node& other) { return own.empty() || !other.values.contains(own); });
        }
        if (!chosen) chosen = namingKey(arrival);
        if (!chosen) return;
        const std::string into = *chosen;
        bring(arrival, into);
        for (std::size_t index : neighbours)
            bring(index, into);
    }

    void bring(std::size_t index, const std::string& into) {
        const auto key = currentKey(index);
        if (key == into) return;
        if (key && threadKeyNamesMessage(*key)) {
            keys_.join(*key, into);
        } else {
            nodes_[index].key = into;
            nodes_[index].keySetHere = true;
        }
    }

    const store::Uuid accountID_;
    store::ObjectContext& context_;
    std::vector<Node> nodes_;
    std::unordered_map<std::string, std::vector<std::size_t>> byValue_;
    std::unordered_map<std::string, std::vector<std::size_t>> byOwnID_;
    std::unordered_map<store::Uuid, std::size_t> byID_;
    KeyUnion keys_;
    ThreadKeyJoin::Counts counts_;
};

} // namespace

ThreadKeyJoin::Counts ThreadKeyJoin::joinArrivals(const std::vector<Message>& arrivals, const store::Uuid& accountID,
                                                  store::ObjectContext& context) {
    Join join(accountID, context);
    for (const Message& message : arrivals)
        join.addArrival(message);
    join.readStoredNeighbours();
    join.joinArrivals();
    join.write();
    return join.counts();
}

} // namespace varek::model
