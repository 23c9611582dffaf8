#pragma once

#include "varek/model/entities/Message.h"
#include "varek/store/ObjectContext.h"

#include <cstdint>
#include <vector>

namespace varek::model {

// Keeps the stored thread keys of one account in step with the conversation
// identity index, so that the message list groups what the reader joins. A
// key made from a header alone splits a thread whenever a reply names only a
// nearer ancestor than the root (In-Reply-To without References, a trimmed
// References list) or arrives before its parent. So a message stored next to
// ones it shares an identifier with takes their key: its own copy's first,
// then its ancestors' (root first), then a sibling's; and when it is the
// parent of stored replies, those replies and every row keyed like them take
// its key. Keys that unrelated messages may share (subject keys, empty or
// placeholder keys) are only ever replaced on the one connected row, never
// spread or taken over.
class ThreadKeyJoin {
public:
    struct Counts {
        std::int64_t fetchCount = 0;
        std::int64_t recordCount = 0;
        bool operator==(const Counts&) const = default;
    };

    // `arrivals` are messages of the account just inserted into `context`
    // and indexed; those withheld from the index are left alone. Changes
    // rows without saving; throws only the error of a failed fetch.
    static Counts joinArrivals(const std::vector<Message>& arrivals, const store::Uuid& accountID,
                               store::ObjectContext& context);
};

} // namespace varek::model
