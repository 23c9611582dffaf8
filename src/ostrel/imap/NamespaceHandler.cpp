#include "ostrel/imap/NamespaceHandler.h"

namespace ostrel::imap {

namespace {

template <class Data>
const Data* untaggedData(const Response& response) {
    auto* data = std::get_if<UntaggedData>(&response);
    return data ? std::get_if<Data>(data) : nullptr;
}

} // namespace

bool NamespaceHandler::handleUntaggedResponse(const Response& response) {
    if (auto* data = untaggedData<NamespaceData>(response)) {
        std::lock_guard held(lock_);
        namespace_ = Namespace::Response::fromNamespaceData(*data);
    }
    return CommandHandler::handleUntaggedResponse(response);
}

void NamespaceHandler::handleTaggedOKResponse(const TaggedResponse& response) {
    CommandHandler::handleTaggedOKResponse(response);
    std::optional<Namespace::Response> result;
    {
        std::lock_guard held(lock_);
        result = namespace_;
    }
    if (!result) return failWith(IMAPError::Case::commandFailed, "NAMESPACE response missing");
    succeedWithResult(std::move(*result));
}

bool QuotaHandler::handleUntaggedResponse(const Response& response) {
    if (auto* data = untaggedData<QuotaData>(response)) {
        std::lock_guard held(lock_);
        quota_ = Quota::fromQuotaData(*data);
        return false;
    }
    return CommandHandler::handleUntaggedResponse(response);
}

void QuotaHandler::handleTaggedOKResponse(const TaggedResponse& response) {
    CommandHandler::handleTaggedOKResponse(response);
    std::optional<Quota> result;
    {
        std::lock_guard held(lock_);
        result = quota_;
    }
    if (!result) return failWith(IMAPError::Case::commandFailed, "QUOTA response missing");
    succeedWithResult(std::move(*result));
}

} // namespace ostrel::imap
