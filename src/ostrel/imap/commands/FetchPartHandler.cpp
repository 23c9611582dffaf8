#include "ostrel/imap/commands/FetchPartHandler.h"

#include <algorithm>
#include <string_view>

namespace ostrel::imap {

void FetchIdentity::observe(const FetchEvent& event) {
    if (auto* start = std::get_if<FetchStart>(&event)) {
        sequence_.reset();
        uid_.reset();
        (start->byUid ? uid_ : sequence_) = start->sequenceNumber;
    } else if (auto* attribute = std::get_if<FetchAttribute>(&event)) {
        if (auto* uid = std::get_if<UidAttribute>(attribute)) uid_ = uid->uid;
    }
}

bool FetchIdentity::matches(const FetchTarget& target) const {
    return target.byUID ? uid_ == target.identifier : sequence_ == target.identifier;
}

FetchPartHandler::FetchPartHandler(std::string commandTag, FetchTarget target, std::vector<std::uint32_t> section,
                                   std::optional<std::size_t> keepAtMost)
    : BaseIMAPCommandHandler(std::move(commandTag)), target_(target), section_(std::move(section)),
      keepAtMost_(keepAtMost) {}

bool FetchPartHandler::processResponse(const Response& response) {
    if (isOwnTagged(response)) return BaseIMAPCommandHandler::processResponse(response);
    bool finished = BaseIMAPCommandHandler::handleUntaggedResponse(response);
    auto* event = std::get_if<FetchEvent>(&response);
    if (event == nullptr) return finished;
    if (didFinishPart_) return finished;
    identity_.observe(*event);
    if (std::holds_alternative<FetchStart>(*event)) {
        pending_.reset();
    } else if (auto* start = std::get_if<SectionStart>(event)) {
        // Only the whole-part section asked for; a server may add others.
        inAskedSection_ = (start->kind == SectionStart::Kind::body || start->kind == SectionStart::Kind::binary ||
                           (start->kind == SectionStart::Kind::rfc822 && section_.empty())) &&
                          start->section.part == section_ && start->section.text.empty() && !start->origin;
        if (inAskedSection_) pending_.emplace();
    } else if (auto* bytes = std::get_if<SectionBytes>(event)) {
        if (inAskedSection_) {
            std::string_view chunk(bytes->bytes);
            if (keepAtMost_) chunk = chunk.substr(0, *keepAtMost_ - std::min(*keepAtMost_, pending_->size()));
            pending_->append(chunk);
        }
    } else if (std::holds_alternative<SectionEnd>(*event)) {
        inAskedSection_ = false;
    } else if (auto* end = std::get_if<FetchEnd>(event)) {
        if (pending_ && identity_.matches(target_)) {
            partData_ = std::move(*pending_);
            didFinishPart_ = true;
        } else if (end->malformation && identity_.matches(target_)) {
            malformation_ = *end->malformation;
        }
        pending_.reset();
    }
    return finished;
}

void FetchPartHandler::handleTaggedOKResponse(const TaggedResponse& response) {
    BaseIMAPCommandHandler::handleTaggedOKResponse(response);
    if (!didFinishPart_ && malformation_) {
        failWith(IMAPError::Case::fetchFailed, "Malformed FETCH response: " + *malformation_);
        return;
    }
    succeedWithResult(std::move(partData_));
}

void FetchPartHandler::handleTaggedErrorResponse(const TaggedResponse& response) {
    failWith(IMAPError::Case::fetchFailed, response.describe());
}

FetchStructureHandler::FetchStructureHandler(std::string commandTag, FetchTarget target)
    : BaseIMAPCommandHandler(std::move(commandTag)), target_(target) {}

bool FetchStructureHandler::processResponse(const Response& response) {
    if (isOwnTagged(response)) return BaseIMAPCommandHandler::processResponse(response);
    bool finished = BaseIMAPCommandHandler::handleUntaggedResponse(response);
    auto* event = std::get_if<FetchEvent>(&response);
    if (event == nullptr) return finished;
    identity_.observe(*event);
    if (std::holds_alternative<FetchStart>(*event)) {
        pending_.reset();
    } else if (auto* attribute = std::get_if<FetchAttribute>(event)) {
        if (auto* structure = std::get_if<BodyStructureAttribute>(attribute)) {
            if (structure->structure) pending_ = structure->structure;
        }
    } else if (auto* end = std::get_if<FetchEnd>(event)) {
        if (pending_ && identity_.matches(target_)) {
            bodyStructure_ = std::move(pending_);
        } else if (end->malformation && identity_.matches(target_)) {
            malformation_ = *end->malformation;
        }
        pending_.reset();
    }
    return finished;
}

void FetchStructureHandler::handleTaggedOKResponse(const TaggedResponse& response) {
    BaseIMAPCommandHandler::handleTaggedOKResponse(response);
    const auto& structure = bodyStructure_;
    const auto& malformation = malformation_;
    if (!structure) {
        failWith(IMAPError::Case::fetchFailed,
                 malformation ? "Malformed FETCH response: " + *malformation : "No body structure received");
        return;
    }
    try {
        succeedWithResult(MessagePart::flattenedParts(*structure));
    } catch (const MessagePartStructureError&) {
        failWith(IMAPError::Case::fetchFailed, "MIME structure exceeds safe complexity limits");
    }
}

void FetchStructureHandler::handleTaggedErrorResponse(const TaggedResponse& response) {
    failWith(IMAPError::Case::fetchFailed, response.describe());
}

} // namespace ostrel::imap
