// IMAPServer: the message operations that are not generic.
#include "ostrel/imap/commands/MailboxCommands.h"
#include "ostrel/imap/session/IMAPServer.h"

namespace ostrel::imap {

asio::awaitable<std::string> IMAPServer::fetchDecodedPart(MessageInfo info, MessagePart part) {
    std::string bytes;
    if (info.uid) {
        bytes = co_await fetchPart(part.section, *info.uid);
    } else {
        bytes = co_await fetchPart(part.section, info.sequenceNumber);
    }
    co_return part.decodedData(bytes);
}

asio::awaitable<Message> IMAPServer::fetchMessage(MessageInfo info) {
    std::vector<MessagePart> parts;
    if (info.uid) {
        parts = co_await fetchMessageParts(*info.uid);
    } else {
        parts = co_await fetchMessageParts(info.sequenceNumber);
    }
    co_return Message{std::move(info), std::move(parts)};
}

asio::awaitable<void> IMAPServer::expunge() {
    const ExpungeCommand command;
    co_await executeCommand(command, false, true, true);
}

asio::awaitable<void> IMAPServer::expungeUIDs(UIDSet set) {
    if (!hasCapability("UIDPLUS"))
        throw IMAPError(IMAPError::Case::commandNotSupported, "UID EXPUNGE requires UIDPLUS");
    UIDExpungeCommand command{std::move(set)};
    co_await executeCommand(command, false, true, true);
}

} // namespace ostrel::imap
