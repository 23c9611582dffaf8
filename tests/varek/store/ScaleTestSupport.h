#pragma once
// Bulk fixtures and memory readings for the store's scale tests.

#include "StoreTestSupport.h"

#include <fstream>
#include <malloc.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime's allocator interface (g++ ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace varek::store::testing {

// Memory the process holds, in bytes: the resident set from /proc/self/statm.
// Under AddressSanitizer freed blocks sit in its quarantine and keep the
// resident set up, so there the heap in use is read instead.
inline std::int64_t memoryInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return static_cast<std::int64_t>(__sanitizer_get_current_allocated_bytes());
#else
    ::malloc_trim(0);
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0;
    std::int64_t resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
#endif
}

inline constexpr std::int64_t megabytes = 1024 * 1024;

// `count` message rows of a mailbox (by row key), uids from `firstUid`.
inline BatchInsertRequest messageRows(std::int64_t mailboxKey, std::int64_t count, std::int64_t firstUid = 1) {
    BatchInsertRequest request{
        "Message", {"id", "uid", "subject", "fromAddress", "date", "receivedDate", "snippet", "mailbox"}, {}};
    request.rows.reserve(static_cast<std::size_t>(count));
    for (std::int64_t uid = firstUid; uid < firstUid + count; ++uid) {
        request.rows.push_back({Uuid::random(), uid, "Subject " + std::to_string(uid), std::string("a@varek.test"),
                                at(uid), at(uid), std::string("snippet"), mailboxKey});
    }
    return request;
}

inline FetchRequest messagesOf(const ObjectId& mailbox) {
    return FetchRequest("Message", Predicate::relationshipIs("mailbox", mailbox));
}

} // namespace varek::store::testing
