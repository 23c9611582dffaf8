#include "ostrel/mime/MimeWriter.h"
#include "ostrel/smtp/SMTPServer.h"
#include "ostrel/text/Unicode.h"

#include <boost/asio/this_coro.hpp>

namespace ostrel::smtp {

namespace {

constexpr std::string_view notConnectedFirst = "Not connected to SMTP server. Call connect() first.";

MailFromRecord mailFromRecord(const std::string& sender, bool use8BitMIME) {
    return MailFromRecord{makeMailFromCommand(sender, use8BitMIME)};
}

std::vector<RcptToCommand> rcptToCommands(const std::vector<std::string>& recipients) {
    std::vector<RcptToCommand> commands;
    commands.reserve(recipients.size());
    for (const auto& address : recipients) {
        RcptToCommand command{address};
        command.validate();
        commands.push_back(std::move(command));
    }
    return commands;
}

asio::awaitable<void> throwIfCancelled() {
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) {
        throw boost::system::system_error(asio::error::operation_aborted, "Submission cancelled");
    }
}

// `data` and `what` name the message in the records: "message data" and
// "email", or "raw message data" and "raw email".
void logSubmissionFailure(spdlog::logger& logger, std::exception_ptr failure, std::string_view data,
                          std::string_view what) {
    try {
        std::rethrow_exception(failure);
    } catch (const SMTPError& error) {
        if (error.kind() == SMTPError::Case::recipientRejected) {
            logger.error("SMTP rejected {} envelope recipient(s); {} was not sent", error.rejections().size(), data);
        } else {
            logger.error("Failed to send {}: {}", what, error.what());
        }
    } catch (...) {
        logger.error("Failed to send {}", what);
    }
}

std::vector<std::string> addressesOf(const std::vector<mime::EmailAddress>& list) {
    std::vector<std::string> addresses;
    addresses.reserve(list.size());
    for (const auto& entry : list)
        addresses.push_back(entry.address);
    return addresses;
}

} // namespace

std::string SendContentCommand::text() const {
    return makeDataTransferText(mime::constructContent(*email, use8BitMIME));
}

std::string SendRawContentCommand::text() const { return makeDataTransferText(content); }

std::vector<SMTPRecipientRejection> recipientRejections(const std::vector<std::string>& recipientAddresses,
                                                        const std::vector<SMTPRecipientResponse>& responses) {
    if (recipientAddresses.size() != responses.size()) {
        throw SMTPError(SMTPError::Case::invalidResponse,
                        "The server returned an unexpected number of RCPT TO responses");
    }
    std::vector<SMTPRecipientRejection> rejections;
    for (std::size_t i = 0; i < responses.size(); ++i) {
        if (!responses[i].accepted) {
            rejections.push_back({recipientAddresses[i], responses[i].code, responses[i].message});
        }
    }
    return rejections;
}

asio::awaitable<std::vector<SMTPRecipientResponse>>
SMTPServer::sendRecipients(std::string senderAddress, std::vector<std::string> recipientAddresses, bool use8BitMIME) {
    if (!channel_) throw SMTPError(SMTPError::Case::connectionFailed, "Not connected to SMTP server");
    const auto mailFrom = mailFromRecord(senderAddress, use8BitMIME);
    const auto recipients = rcptToCommands(recipientAddresses);

    MailFromHandler mailFromHandler;
    std::vector<RcptToHandler> rcptHandlers(recipients.size());
    std::vector<SMTPHandler*> handlers = handlerList(&mailFromHandler);
    std::string bytes = mailFrom.text() + "\r\n";
    std::int64_t timeout = mailFrom.timeoutSeconds;
    for (std::size_t i = 0; i < recipients.size(); ++i) {
        handlers.push_back(&rcptHandlers[i]);
        bytes += recipients[i].text() + "\r\n";
        timeout = std::max(timeout, recipients[i].timeoutSeconds);
    }
    // One write for the whole envelope; the replies come back in order. A
    // refused MAIL FROM still lets the RCPT TO replies be read, so that none
    // is left over for the next command.
    co_await runExchange(std::move(handlers), bytes, timeout);
    mailFromHandler.result();
    std::vector<SMTPRecipientResponse> responses;
    responses.reserve(rcptHandlers.size());
    for (const auto& handler : rcptHandlers)
        responses.push_back(handler.result());
    co_return responses;
}

asio::awaitable<void> SMTPServer::submitEnvelopeWith(const MailFromRecord& mailFrom,
                                                     const std::vector<std::string>& recipientAddresses) {
    std::vector<SMTPRecipientResponse> responses;
    if (hasCapability("PIPELINING")) {
        responses = co_await sendRecipients(mailFrom.command.address, recipientAddresses, mailFrom.command.use8BitMIME);
    } else {
        co_await executeCommand(mailFrom);
        for (const auto& address : recipientAddresses) {
            RcptToCommand command{address};
            responses.push_back(co_await executeCommand(command));
        }
    }
    auto rejections = recipientRejections(recipientAddresses, responses);
    if (rejections.empty()) co_return;
    co_await reset();
    throw SMTPError::recipientRejected(std::move(rejections));
}

asio::awaitable<void> SMTPServer::submitEnvelope(std::string senderAddress, std::vector<std::string> recipientAddresses,
                                                 bool use8BitMIME) {
    if (hasCapability("PIPELINING")) {
        // The pipelined exchange checks every address before writing.
        MailFromRecord unchecked{MailFromCommand{senderAddress, use8BitMIME, 30}};
        co_await submitEnvelopeWith(unchecked, recipientAddresses);
        co_return;
    }
    const auto mailFrom = mailFromRecord(senderAddress, use8BitMIME);
    co_await submitEnvelopeWith(mailFrom, recipientAddresses);
}

asio::awaitable<void> SMTPServer::sendEmail(const mime::Email& email) {
    if (!channel_) {
        logger_->error("Attempting to send email without an active connection");
        throw SMTPError(SMTPError::Case::connectionFailed, std::string(notConnectedFirst));
    }
    const auto recipients = addressesOf(email.allRecipients());
    logger_->debug("Sending email to {} recipients", recipients.size());
    const auto regular = email.regularAttachments().size();
    const auto inlined = email.inlineAttachments().size();
    if (regular != 0 || inlined != 0) {
        logger_->debug("Email contains {} regular attachments and {} inline attachments", regular, inlined);
    }
    const bool use8Bit = hasCapability("8BITMIME");
    if (use8Bit) logger_->debug("Server supports 8BITMIME, using it for this email");
    try {
        const auto mailFrom = mailFromRecord(email.sender.address, use8Bit);
        co_await submitEnvelopeWith(mailFrom, recipients);
        const DataCommand data;
        co_await executeCommand(data);
        SendContentCommand content{&email, use8Bit};
        co_await executeCommand(content);
        logger_->debug("Email sent successfully");
        co_return;
    } catch (...) {
        logSubmissionFailure(*logger_, std::current_exception(), "message data", "email");
        throw;
    }
}

asio::awaitable<void> SMTPServer::sendRawEmail(std::string_view content, std::string senderAddress,
                                               std::vector<std::string> recipientAddresses, BeforeData beforeData,
                                               Progress progress) {
    if (!channel_) {
        logger_->error("Attempting to send raw email without an active connection");
        throw SMTPError(SMTPError::Case::connectionFailed, std::string(notConnectedFirst));
    }
    if (recipientAddresses.empty()) throw SMTPError(SMTPError::Case::sendFailed, "No recipients specified");
    const bool use8Bit = hasCapability("8BITMIME");
    // The text is sent as given, so it cannot be re-encoded here; a server
    // that was not told of 8-bit data may mangle it or pass it on broken.
    if (!use8Bit && text::containsNonASCIIScalar(content)) {
        throw SMTPError(SMTPError::Case::sendFailed,
                        "The message contains 8-bit data and the server does not offer 8BITMIME");
    }
    logger_->debug("Sending raw email to {} recipients", recipientAddresses.size());
    std::exception_ptr failure;
    try {
        if (progress) co_await progress(SMTPSubmissionPhase::envelope);
        co_await submitEnvelope(senderAddress, recipientAddresses, use8Bit);
        if (progress) co_await progress(SMTPSubmissionPhase::awaitingDataContinuation);
        const DataCommand data;
        co_await executeCommand(data);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        // Between the go-ahead and the first message byte: a failure here
        // must leave the server with nothing it could take as a message.
        try {
            co_await throwIfCancelled();
            if (beforeData) co_await beforeData();
            co_await throwIfCancelled();
            if (progress) co_await progress(SMTPSubmissionPhase::awaitingFinalAcceptance);
            co_await throwIfCancelled();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) co_await abortConnection();
    }
    if (!failure) {
        try {
            SendRawContentCommand command{content};
            co_await executeCommand(command);
            logger_->debug("Raw email sent successfully");
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    logSubmissionFailure(*logger_, failure, "raw message data", "raw email");
    std::rethrow_exception(failure);
}

} // namespace ostrel::smtp
