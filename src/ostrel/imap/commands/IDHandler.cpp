#include "ostrel/imap/commands/IDHandler.h"

namespace ostrel::imap {

bool IDHandler::handleUntaggedResponse(const Response& response) {
    if (auto* id = untaggedData<IdData>(response)) {
        responseParams_ = id->parameters.value_or(IDParameters{});
        return false;
    }
    return BaseIMAPCommandHandler::handleUntaggedResponse(response);
}

void IDHandler::handleTaggedOKResponse(const TaggedResponse& response) {
    BaseIMAPCommandHandler::handleTaggedOKResponse(response);
    succeedWithResult(Identification::fromParameters(responseParams_));
}

} // namespace ostrel::imap
