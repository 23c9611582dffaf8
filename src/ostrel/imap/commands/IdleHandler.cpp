#include "ostrel/imap/commands/IdleHandler.h"

namespace ostrel::imap {

bool IdleHandler::claimEnd() {
    if (hasFinished_) return false;
    hasFinished_ = true;
    return true;
}

void IdleHandler::end(std::exception_ptr error) {
    if (!claimEnd()) return;
    if (error) {
        BaseIMAPCommandHandler::failWithError(std::move(error));
    } else {
        succeedWithResult({});
    }
    if (sink_.finish) sink_.finish();
}

void IdleHandler::failWithError(std::exception_ptr error) { end(std::move(error)); }

bool IdleHandler::handleUntaggedResponse(const Response& response) {
    if (auto* fetch = std::get_if<FetchEvent>(&response)) {
        if (auto event = fetch_.observe(*fetch); event && sink_.yield) sink_.yield(std::move(*event));
        return false;
    }
    auto event = IMAPServerEvent::fromResponse(response);
    if (!event) return false;
    bool isBye = event->kind == IMAPServerEvent::Kind::bye;
    auto text = event->text.value_or("");
    if (sink_.yield) sink_.yield(std::move(*event));
    if (!isBye) return false;
    end(std::make_exception_ptr(IMAPError(IMAPError::Case::connectionFailed, "Server terminated IDLE: " + text)));
    return true;
}

void IdleHandler::handleTaggedOKResponse(const TaggedResponse& response) {
    BaseIMAPCommandHandler::handleTaggedOKResponse(response);
    end(nullptr);
}

void IdleHandler::handleTaggedErrorResponse(const TaggedResponse& response) {
    end(std::make_exception_ptr(IMAPError(IMAPError::Case::commandFailed, response.describe())));
}

bool NoopHandler::processResponse(const Response& response) {
    if (isOwnTagged(response)) return BaseIMAPCommandHandler::processResponse(response);
    if (auto* fetch = std::get_if<FetchEvent>(&response)) {
        if (auto event = fetch_.observe(*fetch)) events_.push_back(std::move(*event));
        return false;
    }
    if (auto event = IMAPServerEvent::fromResponse(response)) events_.push_back(std::move(*event));
    return BaseIMAPCommandHandler::handleUntaggedResponse(response);
}

void NoopHandler::handleTaggedOKResponse(const TaggedResponse& response) {
    BaseIMAPCommandHandler::handleTaggedOKResponse(response);
    succeedWithResult(std::move(events_));
}

void NoopHandler::handleTaggedErrorResponse(const TaggedResponse& response) {
    failWithError(std::make_exception_ptr(IMAPProtocolError::unexpectedTaggedResponse(response.describe())));
}

} // namespace ostrel::imap
