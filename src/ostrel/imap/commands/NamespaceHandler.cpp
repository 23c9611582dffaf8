#include "ostrel/imap/commands/NamespaceHandler.h"

namespace ostrel::imap {

bool NamespaceHandler::handleUntaggedResponse(const Response& response) {
    if (auto* data = untaggedData<NamespaceData>(response)) {
        namespace_ = Namespace::Response::fromNamespaceData(*data);
    }
    return BaseIMAPCommandHandler::handleUntaggedResponse(response);
}

void NamespaceHandler::handleTaggedOKResponse(const TaggedResponse& response) {
    BaseIMAPCommandHandler::handleTaggedOKResponse(response);
    auto result = namespace_;
    if (!result) return failWith(IMAPError::Case::commandFailed, "NAMESPACE response missing");
    succeedWithResult(std::move(*result));
}

bool QuotaHandler::handleUntaggedResponse(const Response& response) {
    if (auto* data = untaggedData<QuotaData>(response)) {
        quota_ = Quota::fromQuotaData(*data);
        return false;
    }
    return BaseIMAPCommandHandler::handleUntaggedResponse(response);
}

void QuotaHandler::handleTaggedOKResponse(const TaggedResponse& response) {
    BaseIMAPCommandHandler::handleTaggedOKResponse(response);
    auto result = quota_;
    if (!result) return failWith(IMAPError::Case::commandFailed, "QUOTA response missing");
    succeedWithResult(std::move(*result));
}

} // namespace ostrel::imap
