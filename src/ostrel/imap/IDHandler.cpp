#include "ostrel/imap/IDHandler.h"

namespace ostrel::imap {

bool IDHandler::handleUntaggedResponse(const Response& response) {
    if (auto* data = std::get_if<UntaggedData>(&response)) {
        if (auto* id = std::get_if<IdData>(data)) {
            std::lock_guard held(lock_);
            responseParams_ = id->parameters.value_or(IDParameters{});
            return false;
        }
    }
    return CommandHandler::handleUntaggedResponse(response);
}

void IDHandler::handleTaggedOKResponse(const TaggedResponse& response) {
    CommandHandler::handleTaggedOKResponse(response);
    IDParameters parameters;
    {
        std::lock_guard held(lock_);
        parameters = responseParams_;
    }
    succeedWithResult(Identification::fromParameters(parameters));
}

} // namespace ostrel::imap
