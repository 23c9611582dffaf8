#include "ostrel/imap/commands/FetchMessageInfoHandler.h"

#include "ostrel/log/MailLogger.h"
#include "ostrel/mime/Charset.h"
#include "ostrel/mime/HeaderDecoding.h"
#include "ostrel/text/Unicode.h"

#include <algorithm>

namespace ostrel::imap {

namespace {

const std::shared_ptr<spdlog::logger>& summaryLogger() {
    static const auto logger = log::labelledLogger("Ostrel.IMAP.FetchMessageInfoHandler");
    return logger;
}

void warn(const std::string& message) {
    if (summaryLogger()->should_log(spdlog::level::warn)) summaryLogger()->warn("{}", message);
}

std::vector<std::string> addressTexts(const std::vector<EnvelopeAddress>& addresses) {
    std::vector<std::string> out;
    out.reserve(addresses.size());
    for (const auto& address : addresses)
        out.push_back(formatEnvelopeAddress(address));
    return out;
}

} // namespace

std::unique_ptr<FetchMessageInfoHandler> makeHandler(const AskedMessages& asked, std::string tag) {
    return std::make_unique<FetchMessageInfoHandler>(std::move(tag), asked);
}

FetchMessageInfoHandler::FetchMessageInfoHandler(std::string commandTag, AskedMessages asked, SummaryLimits limits)
    : BaseIMAPCommandHandler(std::move(commandTag)), asked_(std::move(asked)), limits_(limits) {}

bool FetchMessageInfoHandler::processResponse(const Response& response) {
    if (isOwnTagged(response)) return BaseIMAPCommandHandler::processResponse(response);
    bool finished = BaseIMAPCommandHandler::handleUntaggedResponse(response);
    if (auto* event = std::get_if<FetchEvent>(&response)) {
        handleFetchEvent(*event);
    }
    return finished;
}

void FetchMessageInfoHandler::handleFetchEvent(const FetchEvent& event) {
    if (auto* start = std::get_if<FetchStart>(&event)) {
        resetMessage();
        // A response that names its message only by UID has no sequence
        // number to build a summary on; this command never asks for one.
        if (!start->byUid) currentSequence_ = SequenceNumber{start->sequenceNumber};
        return;
    }
    if (!currentSequence_) return;
    if (auto* attribute = std::get_if<FetchAttribute>(&event)) {
        readAttribute(*attribute);
    } else if (std::holds_alternative<SectionStart>(event)) {
        if (headerTruncated_) return;
        hasHeaderSection_ = true;
        headerBytes_.clear();
    } else if (auto* bytes = std::get_if<SectionBytes>(&event)) {
        if (headerTruncated_) return;
        hasHeaderSection_ = true;
        if (headerBytes_.size() + bytes->bytes.size() > limits_.maximumHeaderBytes) {
            hasHeaderSection_ = false;
            headerBytes_.clear();
            headerTruncated_ = true;
            return;
        }
        headerBytes_.append(bytes->bytes);
    } else if (auto* end = std::get_if<FetchEnd>(&event)) {
        if (end->malformation) noteProblem("Malformed FETCH response: " + *end->malformation);
        finishMessage();
    }
}

void FetchMessageInfoHandler::noteProblem(std::string problem) {
    auto& noted = pending_.problem;
    if (noted) {
        noted->append("; ").append(problem);
    } else {
        noted = std::move(problem);
    }
}

void FetchMessageInfoHandler::finishMessage() {
    auto* info = summaryFor(*currentSequence_);
    if (info != nullptr) {
        applyPending(*info);
        if (headerTruncated_) info->headerSectionWasTruncated = true;
        if (hasHeaderSection_ && !headerTruncated_) {
            auto parsed = parseHeaderFields(headerBytes_, limits_.maximumHeaderLines);
            if (!parsed.fields.empty() || parsed.truncated) {
                auto& fields = info->additionalFields;
                if (!fields) fields.emplace();
                // Values from an earlier section of the message are kept.
                fields->merge(parsed.fields);
                if (parsed.truncated) info->headerSectionWasTruncated = true;
            }
        }
    }
    resetMessage();
}

MessageInfo* FetchMessageInfoHandler::summaryFor(SequenceNumber sequence) {
    const auto& uid = pending_.uid;
    bool asked = asked_.byUID ? uid && asked_.numbers.contains(uid->value) : asked_.numbers.contains(sequence.value);
    if (!asked) return nullptr;
    // A second response about a message already in the page (a flag change
    // the server sends with its UID) updates that summary: it is not
    // another message.
    for (auto& info : messageInfos_) {
        if (asked_.byUID ? info.uid == uid : info.sequenceNumber == sequence) return &info;
    }
    if (messageInfos_.size() >= limits_.maximumMessages) {
        responseLimitExceeded_ = true;
        return nullptr;
    }
    if (messageInfos_.empty()) messageInfos_.reserve(std::min(limits_.maximumMessages, std::size_t{64}));
    auto& info = messageInfos_.emplace_back();
    info.sequenceNumber = sequence;
    return &info;
}

void FetchMessageInfoHandler::resetMessage() {
    currentSequence_.reset();
    pending_ = PendingResponse{};
    headerBytes_.clear();
    hasHeaderSection_ = false;
    headerTruncated_ = false;
}

void FetchMessageInfoHandler::readAttribute(const FetchAttribute& attribute) {
    auto& pending = pending_;
    if (auto* flags = std::get_if<FlagsAttribute>(&attribute)) {
        auto& list = pending.flags.emplace();
        list.reserve(flags->flags.size());
        for (const auto& flag : flags->flags)
            list.push_back(Flag::fromServer(flag));
    } else if (auto* envelopeAttribute = std::get_if<EnvelopeAttribute>(&attribute)) {
        const auto& envelope = envelopeAttribute->envelope;
        pending.hasEnvelope = true;
        if (envelope.subject) pending.subject = decodedEnvelopeText(*envelope.subject);
        if (!envelope.from.empty()) pending.from = formatEnvelopeAddress(envelope.from.front());
        pending.to = addressTexts(envelope.to);
        pending.cc = addressTexts(envelope.cc);
        pending.bcc = addressTexts(envelope.bcc);
        if (envelope.date) {
            pending.envelopeDate = mime::parseMailDate(*envelope.date);
            if (!pending.envelopeDate) pending.unreadableEnvelopeDate = *envelope.date;
        }
        if (envelope.messageId) pending.messageId = envelope.messageId;
    } else if (auto* internal = std::get_if<InternalDateAttribute>(&attribute)) {
        pending.hasInternalDate = true;
        pending.internalDate = internal->date.time();
        if (!pending.internalDate) pending.unreadableInternalDate = internal->date.text();
    } else if (auto* uid = std::get_if<UidAttribute>(&attribute)) {
        pending.uid = UID{uid->uid};
    } else if (auto* structure = std::get_if<BodyStructureAttribute>(&attribute)) {
        // An unreadable structure is named by the response's malformation.
        if (!structure->structure) return;
        try {
            pending.parts =
                MessagePart::flattenedParts(*structure->structure, {}, limits_.maximumDepth, limits_.maximumPartCount);
        } catch (const MessagePartStructureError&) {
            noteProblem("MIME structure exceeds safe complexity limits");
        }
    }
}

void FetchMessageInfoHandler::applyPending(MessageInfo& info) {
    auto& pending = pending_;
    if (pending.uid) info.uid = pending.uid;
    if (pending.flags) info.flags = std::move(*pending.flags);
    if (pending.hasEnvelope) {
        if (pending.subject) info.subject = std::move(pending.subject);
        if (pending.from) info.from = std::move(pending.from);
        info.to = std::move(pending.to);
        info.cc = std::move(pending.cc);
        info.bcc = std::move(pending.bcc);
        if (pending.envelopeDate) info.date = pending.envelopeDate;
        if (pending.unreadableEnvelopeDate) warn("Failed to parse email date: " + *pending.unreadableEnvelopeDate);
        if (pending.messageId) info.messageId = std::move(pending.messageId);
    }
    if (pending.hasInternalDate) {
        if (pending.internalDate) {
            info.internalDate = pending.internalDate;
            // A readable envelope date wins whichever arrives first.
            if (!info.date) info.date = pending.internalDate;
        } else {
            warn("Failed to convert IMAP INTERNALDATE: " + *pending.unreadableInternalDate);
        }
    }
    if (pending.parts) info.parts = std::move(*pending.parts);
    if (pending.problem) {
        warn("Message " + std::to_string(info.sequenceNumber.value) + ": " + *pending.problem);
        if (info.responseError) {
            info.responseError->append("; ").append(*pending.problem);
        } else {
            info.responseError = std::move(pending.problem);
        }
    }
}

void FetchMessageInfoHandler::handleTaggedOKResponse(const TaggedResponse& response) {
    BaseIMAPCommandHandler::handleTaggedOKResponse(response);
    if (responseLimitExceeded_) {
        failWith(IMAPError::Case::fetchFailed, "FETCH response exceeded the retained-message limit");
    } else {
        succeedWithResult(std::move(messageInfos_));
    }
}

void FetchMessageInfoHandler::handleTaggedErrorResponse(const TaggedResponse& response) {
    failWith(IMAPError::Case::fetchFailed, response.describe());
}

ParsedHeaderFields FetchMessageInfoHandler::parseHeaderFields(std::string_view bytes, std::size_t maximumLines) {
    ParsedHeaderFields result;
    if (bytes.empty()) return result;
    std::string latin1;
    std::string_view text = bytes;
    if (!text::isValidUTF8(bytes)) {
        latin1 = mime::TextEncoding::isoLatin1().decode(bytes).value_or(std::string());
        text = latin1;
    }

    // The field being read: its canonical name and its lines joined by one
    // space. Several fields of one name are joined by ", ".
    std::optional<std::string> currentName;
    std::string joined;
    std::size_t accepted = 0;
    auto finishField = [&] {
        if (currentName) {
            auto value = text::trimWhitespaceAndNewlines(joined);
            if (!value.empty()) {
                auto [entry, inserted] = result.fields.try_emplace(std::move(*currentName), value);
                if (!inserted) entry->second.append(", ").append(value);
            }
        }
        currentName.reset();
        joined.clear();
    };
    auto overLimit = [&] {
        result.fields.clear();
        result.truncated = true;
        return result;
    };

    std::string_view rest = text;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // CRLF ends a line as LF does; a lone CR stays part of the text.
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        if (line.front() == ' ' || line.front() == '\t') {
            if (!currentName) continue;
            if (accepted >= maximumLines) return overLimit();
            if (!joined.empty()) joined += ' ';
            joined += text::trimHorizontalWhitespace(line);
            ++accepted;
            continue;
        }
        finishField();
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        auto name = MessageSummaryRequest::canonicalHeaderName(line.substr(0, colon));
        if (!name) continue;
        if (accepted >= maximumLines) return overLimit();
        currentName = std::move(*name);
        joined = text::trimHorizontalWhitespace(line.substr(colon + 1));
        ++accepted;
    }
    finishField();
    return result;
}

} // namespace ostrel::imap
