#pragma once
// Which stored messages form one thread in a message list. A thread key is
// text: a base key (the stored thread id, a normalized message identifier
// or a subject key), scoped by the account so that two accounts never share
// a thread. The sync engine stores base keys; the lists compare scoped ones.

#include "varek/model/entities/Message.h"
#include "varek/model/threading/MessageThread.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varek::services {

class ThreadingService {
public:
    // Pure: callable from any thread.
    static std::string normalizedMessageIdentifier(std::string_view text);
    static std::string normalizedSubject(std::string_view subject);
    // "thread:" and the SHA-256 of the normalized subject in lower-case hex.
    static std::string subjectThreadKey(std::string_view subject);
    // The base key; never scoped, and an existing thread id wins unchanged,
    // so a message keeps the key it was first given unless the sync joins
    // it to a parent stored after it (model::ThreadKeyJoin).
    static std::string threadKeyForHeader(const std::optional<std::string>& messageId,
                                          const std::optional<std::string>& inReplyTo,
                                          const std::vector<std::string>& references, std::string_view subject,
                                          const std::optional<std::string>& existingThreadId);

    // On the thread of the messages' context.
    static std::string threadKey(const model::Message& message);
    // One thread per scoped key, newest thread first.
    static std::vector<model::MessageThread> groupIntoThreads(const std::vector<model::Message>& messages);
    static std::optional<model::MessageThread> makeThread(std::string key, const std::vector<model::Message>& messages);
    static std::optional<model::Message> latestLiveMessage(const std::vector<model::Message>& messages) {
        return model::latestLiveMessage(messages);
    }
};

} // namespace varek::services
