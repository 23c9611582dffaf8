#pragma once

#include "ostrel/imap/codec/Response.h"
#include "ostrel/imap/types/Flag.h"
#include "ostrel/imap/types/IMAPError.h"

#include <exception>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ostrel::imap {

// The untagged data of kind `Data` that a response carries, else null.
template <class Data>
const Data* untaggedData(const Response& response) {
    auto* data = std::get_if<UntaggedData>(&response);
    return data ? std::get_if<Data>(data) : nullptr;
}

// Shared, result-independent part of every response handler: tag routing,
// BYE handling and the CLIENTBUG warning.
//
// A handler lives on its session's strand: the connection feeds and fails it
// there, the session's deadline watcher fails it there, and the session reads
// its outcome there. The strand orders every access, so no member takes a
// lock; nor does a handler call anyone back when it resolves: whoever fed or
// failed it wakes the waiting exchange (see IMAPConnection::install).
class IMAPCommandHandler {
public:
    explicit IMAPCommandHandler(std::string commandTag) : commandTag_(std::move(commandTag)) {}
    virtual ~IMAPCommandHandler() = default;
    IMAPCommandHandler(const IMAPCommandHandler&) = delete;
    IMAPCommandHandler& operator=(const IMAPCommandHandler&) = delete;

    // One decoded response, in arrival order, on the session's strand.
    // Answers true when the command is finished: the session then stops
    // feeding this handler (at most once).
    bool handle(const Response& response);
    // The stream failed (a decoder error, a write error): fails the command.
    void handleError(std::exception_ptr error) { failWithError(std::move(error)); }
    // The connection closed while the command was active.
    void connectionClosed();

    virtual void failWithError(std::exception_ptr error) = 0;
    bool isResolved() const;
    bool hasCompletedPipelineProcessing() const;
    // The BYE that ended the command from the server's side, if any.
    std::vector<UntaggedStatus> untaggedResponses() const;
    // The texts of the [ALERT] responses this handler saw, in order, for a
    // handler that collects them (RFC 3501 7.1: the user must see them).
    std::vector<std::string> alerts() const;
    const std::string& commandTag() const { return commandTag_; }

protected:
    virtual bool processResponse(const Response& response);
    virtual void handleTaggedOKResponse(const TaggedResponse& response);
    virtual void handleTaggedErrorResponse(const TaggedResponse& response);
    virtual bool handleUntaggedResponse(const Response& response);
    // Whether alerts() keeps the [ALERT] texts of untagged status responses
    // and of the own tagged answer. Only the exchanges that may be the sole
    // bearer of an alert do (greeting, authentication, SELECT), so that an
    // untagged alert seen by several pipelined commands is reported once.
    virtual bool collectsAlerts() const { return false; }

    bool isOwnTagged(const Response& response) const;
    // Claims the single resolution; false when already resolved.
    bool claimResolution();
    void failWith(IMAPError::Case kind, const std::string& message) {
        failWithError(std::make_exception_ptr(IMAPError(kind, message)));
    }

private:
    std::string commandTag_;
    bool didCompletePipelineProcessing_ = false;
    bool hasResolvedResult_ = false;
    std::vector<UntaggedStatus> storedUntaggedResponses_;
    std::vector<std::string> alerts_;
};

// A handler that resolves once with a `Result` or an error. The session
// reads the outcome with takeResult() once isResolved().
template <class Result>
class BaseIMAPCommandHandler : public IMAPCommandHandler {
public:
    using ResultType = Result;
    using IMAPCommandHandler::IMAPCommandHandler;

    void succeedWithResult(Result result) {
        if (!claimResolution()) return;
        outcome_.template emplace<1>(std::move(result));
    }
    void failWithError(std::exception_ptr error) override {
        if (!claimResolution()) return;
        outcome_.template emplace<2>(std::move(error));
    }
    // The result, or rethrows the error. Only after resolution.
    Result takeResult() {
        if (outcome_.index() == 2) std::rethrow_exception(std::get<2>(outcome_));
        return std::move(std::get<1>(outcome_));
    }

private:
    struct Pending {};
    std::variant<Pending, Result, std::exception_ptr> outcome_;
};

// Handlers that finish on the tagged OK with nothing to report.
class SimpleHandler : public BaseIMAPCommandHandler<std::monostate> {
public:
    using BaseIMAPCommandHandler::BaseIMAPCommandHandler;

protected:
    void handleTaggedOKResponse(const TaggedResponse& response) override {
        BaseIMAPCommandHandler::handleTaggedOKResponse(response);
        succeedWithResult({});
    }
};

class AppendHandler : public BaseIMAPCommandHandler<AppendResult> {
public:
    using BaseIMAPCommandHandler::BaseIMAPCommandHandler;
    // The most UIDs of one APPENDUID code the result lists.
    static constexpr std::size_t maximumAppendedUIDs = 1'000'000;

protected:
    void handleTaggedOKResponse(const TaggedResponse& response) override;
};

class CloseHandler : public SimpleHandler {
public:
    using SimpleHandler::SimpleHandler;

protected:
    bool processResponse(const Response& response) override;
    // What follows "NO response: " or "BAD response: ".
    virtual std::string errorText(const ResponseText& text) const { return text.text; }
};

class CreateMailboxHandler : public SimpleHandler {
public:
    using SimpleHandler::SimpleHandler;

protected:
    void handleTaggedErrorResponse(const TaggedResponse& response) override {
        failWith(IMAPError::Case::createFailed, response.describe());
    }
};

// CAPABILITY: the list of the last untagged CAPABILITY response, empty when
// none came (LoginHandler builds on it).
class CapabilityHandler : public BaseIMAPCommandHandler<std::vector<std::string>> {
public:
    using BaseIMAPCommandHandler::BaseIMAPCommandHandler;

protected:
    bool handleUntaggedResponse(const Response& response) override;
    void handleTaggedOKResponse(const TaggedResponse& response) override;
    std::vector<std::string> collectedCapabilities() const;

private:
    std::vector<std::string> capabilities_;
};

} // namespace ostrel::imap
