#pragma once

// IMAPServer: fetch, search and mutation operations, generic over the
// identifier kind. Included by IMAPServer.h.

#include "ostrel/imap/commands/CopyHandler.h"
#include "ostrel/imap/commands/FetchMessageInfoHandler.h"
#include "ostrel/imap/commands/FetchPartHandler.h"
#include "ostrel/imap/commands/MessageCommands.h"
#include "ostrel/imap/commands/SearchHandler.h"

#include <boost/asio/detached.hpp>

#include <deque>
#include <map>

namespace ostrel::imap {

template <class Identifier>
asio::awaitable<std::vector<MessagePart>> IMAPServer::fetchStructure(Identifier identifier) {
    const FetchStructureCommand<Identifier> command{identifier};
    co_return co_await executeCommand(command, false, false, true);
}

template <class Identifier>
asio::awaitable<std::string> IMAPServer::fetchPart(Section section, Identifier identifier,
                                                   std::optional<std::size_t> keepAtMost) {
    FetchMessagePartCommand<Identifier> command{identifier, std::move(section), keepAtMost};
    co_return co_await executeCommand(command, false, false, true);
}

template <class Identifier>
asio::awaitable<std::string> IMAPServer::fetchRawMessage(Identifier identifier, std::optional<std::size_t> keepAtMost) {
    const FetchRawMessageCommand<Identifier> command{identifier, keepAtMost};
    co_return co_await executeCommand(command, false, false, true);
}

template <class Identifier>
asio::awaitable<std::vector<MessagePart>> IMAPServer::fetchMessageParts(Identifier identifier) {
    auto parts = co_await fetchStructure(identifier);
    for (auto& part : parts)
        part.data = co_await fetchPart(part.section, identifier);
    co_return parts;
}

template <class Identifier>
asio::awaitable<std::optional<MessageInfo>> IMAPServer::fetchMessageInfo(Identifier identifier) {
    FetchMessageInfoCommand<Identifier> command{MessageIdentifierSet<Identifier>(identifier)};
    auto infos = co_await executeCommand(command, false, false, true);
    if (infos.empty()) co_return std::nullopt;
    co_return std::move(infos.front());
}

// Runs a stream's producer: ends the stream with the producer's failure, or
// normally; a consumer that gave up ends it silently.
template <class T>
asio::awaitable<void> runProducer(std::shared_ptr<StreamState<T>> stream, asio::awaitable<void> producer) {
    std::exception_ptr failure;
    try {
        co_await std::move(producer);
    } catch (const StreamAbandoned&) {
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    co_await stream->finishWaiting(failure);
}

// One summary FETCH of a stream, sent ahead of its reading: the answer, or
// the failure, waits here until the producer gets to it.
template <class Identifier>
struct PendingSummaryChunk {
    explicit PendingSummaryChunk(asio::any_io_executor strand) : done(strand, asio::steady_timer::time_point::max()) {}
    std::vector<Identifier> identifiers;
    std::vector<MessageInfo> infos;
    std::exception_ptr error;
    bool finished = false;
    asio::steady_timer done;
};

template <class Identifier>
asio::awaitable<void> IMAPServer::produceMessageInfos(IMAPServer* session, MessageIdentifierSet<Identifier> set,
                                                      std::shared_ptr<StreamState<MessageInfo>> stream) {
    using Chunk = PendingSummaryChunk<Identifier>;
    std::weak_ptr<bool> alive = session->alive_;
    if (set.isEmpty()) throw IMAPError(IMAPError::Case::emptyIdentifierSet);
    const auto identifiers = set.toArray();
    // Each FETCH runs as a task of its own on the strand; they are started
    // in order, so they are installed and written in order too.
    const auto send = [](IMAPServer* server, std::shared_ptr<Chunk> chunk) -> asio::awaitable<void> {
        try {
            FetchMessageInfoCommand<Identifier> command{MessageIdentifierSet<Identifier>(chunk->identifiers)};
            chunk->infos = co_await server->executeCommand(command, false, false, true);
        } catch (...) {
            chunk->error = std::current_exception();
        }
        chunk->finished = true;
        chunk->done.cancel();
    };
    std::deque<std::shared_ptr<Chunk>> inFlight;
    std::size_t next = 0;
    for (;;) {
        while (next < identifiers.size() && inFlight.size() < fetchChunksInFlight) {
            auto live = alive.lock();
            if (stream->isAbandoned() || !live || !*live) throw StreamAbandoned();
            auto chunk = std::make_shared<Chunk>(session->strand_);
            const auto end = std::min(identifiers.size(), next + fetchChunkSize);
            chunk->identifiers.assign(identifiers.begin() + static_cast<std::ptrdiff_t>(next),
                                      identifiers.begin() + static_cast<std::ptrdiff_t>(end));
            next = end;
            asio::co_spawn(session->strand_, send(session, chunk), asio::detached);
            inFlight.push_back(std::move(chunk));
        }
        if (inFlight.empty()) break;
        const auto chunk = inFlight.front();
        inFlight.pop_front();
        while (!chunk->finished)
            co_await sleepOn(chunk->done);
        if (chunk->error) std::rethrow_exception(chunk->error);
        if (stream->isAbandoned()) throw StreamAbandoned();
        std::map<std::uint32_t, std::vector<MessageInfo>> byKey;
        for (auto& info : chunk->infos) {
            if constexpr (MessageIdentifierSet<Identifier>::isUID) {
                if (!info.uid) continue;
                byKey[info.uid->value].push_back(std::move(info));
            } else {
                byKey[info.sequenceNumber.value].push_back(std::move(info));
            }
        }
        chunk->infos.clear();
        for (auto identifier : chunk->identifiers) {
            auto found = byKey.find(identifier.value);
            if (found == byKey.end()) continue;
            // Waiting for room here bounds what is held: a buffer and the
            // answers of the FETCHes in flight.
            for (auto& info : found->second)
                co_await stream->push(std::move(info));
        }
    }
}

template <class Identifier>
EventStream<MessageInfo> IMAPServer::fetchMessageInfoStream(MessageIdentifierSet<Identifier> set) {
    auto stream = std::make_shared<StreamState<MessageInfo>>(strand_, 4 * fetchChunkSize);
    auto producer = produceMessageInfos(this, std::move(set), stream);
    asio::co_spawn(strand_, runProducer(stream, std::move(producer)), asio::detached);
    return EventStream<MessageInfo>(stream);
}

template <class Identifier>
asio::awaitable<void> IMAPServer::produceMessages(IMAPServer* session, MessageIdentifierSet<Identifier> set,
                                                  std::shared_ptr<StreamState<Message>> stream) {
    std::weak_ptr<bool> alive = session->alive_;
    {
        if (set.isEmpty()) throw IMAPError(IMAPError::Case::emptyIdentifierSet);
        for (auto identifier : set.toArray()) {
            auto live = alive.lock();
            if (stream->isAbandoned() || !live || !*live) throw StreamAbandoned();
            auto info = co_await session->fetchMessageInfo(identifier);
            if (!info) continue;
            std::vector<MessagePart> parts;
            if (info->uid) {
                parts = co_await session->fetchMessageParts(*info->uid);
            } else {
                parts = co_await session->fetchMessageParts(info->sequenceNumber);
            }
            Message message{std::move(*info), std::move(parts)};
            co_await stream->push(std::move(message));
        }
    }
}

template <class Identifier>
EventStream<Message> IMAPServer::fetchMessageStream(MessageIdentifierSet<Identifier> set) {
    auto stream = std::make_shared<StreamState<Message>>(strand_, 4);
    auto producer = produceMessages(this, std::move(set), stream);
    asio::co_spawn(strand_, runProducer(stream, std::move(producer)), asio::detached);
    return EventStream<Message>(stream);
}

template <class Identifier>
asio::awaitable<MessageIdentifierSet<Identifier>>
IMAPServer::search(std::optional<MessageIdentifierSet<Identifier>> set, std::vector<SearchCriteria> criteria) {
    SearchCommand<Identifier> command{std::move(set), std::move(criteria)};
    co_return co_await executeCommand(command, false, false, true);
}

template <class Identifier>
asio::awaitable<CopyResult> IMAPServer::copyMessages(MessageIdentifierSet<Identifier> set, MailboxName destination) {
    CopyCommand<Identifier> command{std::move(set), std::move(destination)};
    co_return co_await executeCommand(command, false, true, true);
}

template <class Identifier>
asio::awaitable<void> IMAPServer::store(std::vector<Flag> flags, MessageIdentifierSet<Identifier> set, bool remove) {
    StoreCommand<Identifier> command{
        std::move(set), StoreData{std::move(flags), remove ? StoreData::StoreType::remove : StoreData::StoreType::add}};
    co_await executeCommand(command, false, true, true);
}

template <class Identifier>
asio::awaitable<CopyResult> IMAPServer::performMove(MessageIdentifierSet<Identifier> set, MailboxName destination) {
    MoveCommand<Identifier> command{std::move(set), std::move(destination)};
    co_return co_await executeCommand(command, false, true, true);
}

template <class Identifier>
asio::awaitable<CopyResult> IMAPServer::move(MessageIdentifierSet<Identifier> set, MailboxName destination) {
    if (!hasCapability("MOVE")) {
        throw IMAPMutationCommandError(IMAPMutationCommandError::Case::definitivelyRejected,
                                       "The server does not advertise the MOVE extension.");
    }
    co_return co_await performMove(std::move(set), std::move(destination));
}

template <class Identifier>
asio::awaitable<MessageMoveResult> IMAPServer::moveMessages(MessageIdentifierSet<Identifier> set,
                                                            MailboxName destination) {
    constexpr bool byUID = MessageIdentifierSet<Identifier>::isUID;
    auto planned = [this] {
        return hasCapability("UIDPLUS") ? MessageMoveMethod::copyStoreExpunge
                                        : MessageMoveMethod::copyStoreDeferredExpunge;
    };
    auto classified = [](std::exception_ptr error) { return classifyMutationError(error, false); };
    if (hasCapability("MOVE") && (!byUID || hasCapability("UIDPLUS"))) {
        std::exception_ptr failure;
        CopyResult moved;
        try {
            moved = co_await performMove(set, destination);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            throw MessageMoveError(MessageMoveMethod::nativeMove, MessageMoveStage::preCommand, classified(failure),
                                   CopyResult{});
        }
        co_return MessageMoveResult{MessageMoveMethod::nativeMove, MessageMoveStage::expungeAccepted, std::move(moved)};
    }
    std::exception_ptr failure;
    CopyResult copied;
    try {
        copied = co_await copyMessages(set, destination);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) throw MessageMoveError(planned(), MessageMoveStage::preCommand, classified(failure), CopyResult{});
    try {
        std::vector<Flag> deleted{Flag(Flag::Kind::deleted)};
        co_await store(std::move(deleted), set, false);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) throw MessageMoveError(planned(), MessageMoveStage::copyAccepted, classified(failure), copied);
    if constexpr (byUID) {
        if (hasCapability("UIDPLUS")) {
            try {
                co_await expungeUIDs(set);
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                throw MessageMoveError(MessageMoveMethod::copyStoreExpunge, MessageMoveStage::storeAccepted,
                                       classified(failure), copied);
            }
            co_return MessageMoveResult{MessageMoveMethod::copyStoreExpunge, MessageMoveStage::expungeAccepted, copied};
        }
    }
    co_return MessageMoveResult{MessageMoveMethod::copyStoreDeferredExpunge, MessageMoveStage::storeAccepted, copied};
}

} // namespace ostrel::imap
