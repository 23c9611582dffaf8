#pragma once
// Small store services of the sync coordination that work on one mailbox's
// rows: the bounded fetch of rows by UID, the paged collection of a
// mailbox's message ids, and a detached run of data-producing work. None of
// them logs or records an error; the caller decides what a failure means.
//
// The store operations run synchronously on the thread of the context they
// are given and never change it.
#include "varek/foundation/Async.h"
#include "varek/foundation/Task.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/model/entities/Message.h"
#include "varek/store/ObjectContext.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace varek::services {

// At most this many local rows may share one UID before a page counts as
// broken.
inline constexpr std::size_t maximumRowsPerUID = 4;

// The rows of `mailbox` whose `uid` is in `uids`, ordered by uid then id. An
// empty set gives an empty list without a store request. Throws the fetch's
// error, or SyncPersistenceFailure ("Mailbox page exceeded its bounded UID
// candidate set") when more than maximumRowsPerUID rows per UID exist.
std::vector<model::Message> fetchMessagesByUID(const model::Mailbox& mailbox, const std::set<std::uint32_t>& uids,
                                               store::ObjectContext& context);

// The path a mailbox at `currentPath` takes under `newName`: the parent part
// up to and including the last delimiter, then the name; the bare name at
// the top level or without a delimiter.
std::string renamedMailboxPath(const std::string& currentPath, const std::string& newName,
                               const std::string& delimiter);

// Rows of one keyset page of collectLocalMailboxMessageIDs.
inline constexpr std::size_t localMailboxIDPageSize = 500;

// The ids of every message of `mailbox`: from its relationship when the
// mailbox was never saved, else read from the store in keyset pages of
// (uid, id) without loading a row as an object. Throws the fetch's error.
std::vector<store::Uuid> collectLocalMailboxMessageIDs(const model::Mailbox& mailbox, store::ObjectContext& context);

// Runs `operation` as a task of its own on `executor` (a blocking pool's):
// it inherits neither the caller's task context nor its cancellation. The
// caller resumes on its own executor with the value or the error.
template <typename T>
asio::awaitable<T> awaitDetachedDataTask(std::function<asio::awaitable<T>()> operation, asio::any_io_executor executor);

namespace detail {
template <typename T>
asio::awaitable<T> runDetachedOperation(std::function<asio::awaitable<T>()> operation) {
    co_return co_await operation();
}
} // namespace detail

template <typename T>
asio::awaitable<T> awaitDetachedDataTask(std::function<asio::awaitable<T>()> operation,
                                         asio::any_io_executor executor) {
    auto task = foundation::spawnTask(std::move(executor), detail::runDetachedOperation<T>(std::move(operation)),
                                      foundation::TaskContext::Ptr());
    co_return co_await task.join();
}

} // namespace varek::services
