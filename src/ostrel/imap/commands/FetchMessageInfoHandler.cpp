#include "ostrel/imap/commands/FetchMessageInfoHandler.h"

#include "ostrel/log/MailLogger.h"
#include "ostrel/mime/Charset.h"
#include "ostrel/mime/HeaderDecoding.h"
#include "ostrel/text/Unicode.h"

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
    for (const auto& address : addresses) out.push_back(formatEnvelopeAddress(address));
    return out;
}

} // namespace

std::unique_ptr<FetchMessageInfoHandler> makeHandler(const AskedMessages& asked, std::string tag) {
    return std::make_unique<FetchMessageInfoHandler>(std::move(tag), asked);
}

FetchMessageInfoHandler::FetchMessageInfoHandler(std::string commandTag, AskedMessages asked, SummaryLimits limits)
    : CommandHandler(std::move(commandTag)), asked_(std::move(asked)), limits_(limits) {}

bool FetchMessageInfoHandler::processResponse(const Response& response) {
    if (isOwnTagged(response)) return CommandHandler::processResponse(response);
    bool finished = CommandHandler::handleUntaggedResponse(response);
    if (auto* event = std::get_if<FetchEvent>(&response)) {
        std::lock_guard held(lock_);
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
        // Kept until the response ends, when it is known which summary
        // (if any) the response is about.
        currentAttributes_.push_back(*attribute);
    } else if (std::holds_alternative<SectionStart>(event)) {
        if (headerTruncated_) return;
        headerBuffer_.emplace().reserve(4096);
    } else if (auto* bytes = std::get_if<SectionBytes>(&event)) {
        if (headerTruncated_) return;
        if (!headerBuffer_) headerBuffer_.emplace().reserve(4096);
        if (headerBuffer_->size() + bytes->bytes.size() > limits_.maximumHeaderBytes) {
            headerBuffer_.reset();
            headerTruncated_ = true;
            return;
        }
        headerBuffer_->append(bytes->bytes);
    } else if (std::holds_alternative<FetchEnd>(event)) {
        finishMessage();
    }
}

void FetchMessageInfoHandler::finishMessage() {
    auto* info = summaryFor(*currentSequence_);
    if (info != nullptr) {
        for (const auto& attribute : currentAttributes_) updateHeader(*info, attribute);
        if (headerTruncated_) info->headerSectionWasTruncated = true;
        if (headerBuffer_ && !headerTruncated_) {
            auto parsed = parseHeaderFields(*headerBuffer_, limits_.maximumHeaderLines);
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
    std::optional<UID> uid;
    for (const auto& attribute : currentAttributes_) {
        if (auto* value = std::get_if<UidAttribute>(&attribute)) uid = UID{value->uid};
    }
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
    auto& info = messageInfos_.emplace_back();
    info.sequenceNumber = sequence;
    return &info;
}

void FetchMessageInfoHandler::resetMessage() {
    currentSequence_.reset();
    currentAttributes_.clear();
    headerBuffer_.reset();
    headerTruncated_ = false;
}

void FetchMessageInfoHandler::updateHeader(MessageInfo& info, const FetchAttribute& attribute) {
    if (auto* flags = std::get_if<FlagsAttribute>(&attribute)) {
        info.flags.clear();
        for (const auto& flag : flags->flags) info.flags.push_back(Flag::fromServer(flag));
    } else if (auto* envelopeAttribute = std::get_if<EnvelopeAttribute>(&attribute)) {
        const auto& envelope = envelopeAttribute->envelope;
        if (envelope.subject) info.subject = mime::decodeEncodedWords(text::utf8WithReplacement(*envelope.subject));
        if (!envelope.from.empty()) info.from = formatEnvelopeAddress(envelope.from.front());
        info.to = addressTexts(envelope.to);
        info.cc = addressTexts(envelope.cc);
        info.bcc = addressTexts(envelope.bcc);
        if (envelope.date) {
            if (auto date = mime::parseMailDate(*envelope.date)) {
                info.date = date;
            } else {
                warn("Failed to parse email date: " + *envelope.date);
            }
        }
        if (envelope.messageId) info.messageId = envelope.messageId;
    } else if (auto* internal = std::get_if<InternalDateAttribute>(&attribute)) {
        const auto& value = internal->date;
        auto date = mime::dateFromComponents(value.year, value.month, value.day, value.hour, value.minute,
                                             value.second, value.zoneMinutes);
        if (!date) {
            warn("Failed to convert IMAP INTERNALDATE: " + value.text());
            return;
        }
        info.internalDate = date;
        // A readable envelope date wins whichever arrives first.
        if (!info.date) info.date = date;
    } else if (auto* uid = std::get_if<UidAttribute>(&attribute)) {
        info.uid = UID{uid->uid};
    } else if (auto* structure = std::get_if<BodyStructureAttribute>(&attribute)) {
        if (!structure->structure) {
            bodyStructureValidationFailed_ = true;
            return;
        }
        try {
            info.parts =
                MessagePart::flattenedParts(*structure->structure, {}, limits_.maximumDepth, limits_.maximumPartCount);
        } catch (const MessagePartStructureError&) {
            bodyStructureValidationFailed_ = true;
        }
    }
}

void FetchMessageInfoHandler::handleTaggedOKResponse(const TaggedResponse& response) {
    CommandHandler::handleTaggedOKResponse(response);
    bool overLimit = false;
    bool badStructure = false;
    std::vector<MessageInfo> result;
    {
        std::lock_guard held(lock_);
        overLimit = responseLimitExceeded_;
        badStructure = bodyStructureValidationFailed_;
        result = std::move(messageInfos_);
    }
    if (overLimit) {
        failWith(IMAPError::Case::fetchFailed, "FETCH response exceeded the retained-message limit");
    } else if (badStructure) {
        failWith(IMAPError::Case::fetchFailed, "MIME structure exceeds safe complexity limits");
    } else {
        succeedWithResult(std::move(result));
    }
}

void FetchMessageInfoHandler::handleTaggedErrorResponse(const TaggedResponse& response) {
    failWith(IMAPError::Case::fetchFailed, response.describe());
}

ParsedHeaderFields FetchMessageInfoHandler::parseHeaderFields(std::string_view bytes, std::size_t maximumLines) {
    ParsedHeaderFields result;
    if (bytes.empty()) return result;
    auto text = text::isValidUTF8(bytes) ? std::string(bytes)
                                         : mime::TextEncoding::isoLatin1().decode(bytes).value_or(std::string());
    text = text::replaceAll(text, "\r\n", "\n");

    std::map<std::string, std::vector<std::string>> values;
    std::optional<std::string> currentName;
    std::vector<std::string> currentLines;
    std::size_t accepted = 0;
    auto finishField = [&] {
        if (currentName) {
            std::string joined;
            for (const auto& line : currentLines) joined += (joined.empty() ? "" : " ") + line;
            auto value = text::trimWhitespaceAndNewlines(joined);
            if (!value.empty()) values[*currentName].emplace_back(value);
        }
        currentName.reset();
        currentLines.clear();
    };

    std::string_view rest = text;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty()) continue;
        if (line.front() == ' ' || line.front() == '\t') {
            if (!currentName) continue;
            if (accepted >= maximumLines) {
                result.truncated = true;
                return result;
            }
            currentLines.emplace_back(text::trimHorizontalWhitespace(line));
            ++accepted;
            continue;
        }
        finishField();
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        auto name = MessageSummaryRequest::canonicalHeaderName(line.substr(0, colon));
        if (!name) continue;
        if (accepted >= maximumLines) {
            result.truncated = true;
            return result;
        }
        currentName = *name;
        currentLines.emplace_back(text::trimHorizontalWhitespace(line.substr(colon + 1)));
        ++accepted;
    }
    finishField();
    for (auto& [name, list] : values) {
        std::string joined;
        for (const auto& value : list) joined += (joined.empty() ? "" : ", ") + value;
        result.fields.emplace(name, std::move(joined));
    }
    return result;
}

} // namespace ostrel::imap
