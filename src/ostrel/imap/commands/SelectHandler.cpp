#include "ostrel/imap/commands/SelectHandler.h"

#include <limits>

namespace ostrel::imap {

namespace {

std::vector<Flag> serverFlags(const std::vector<std::string>& flags, bool permanent) {
    std::vector<Flag> out;
    out.reserve(flags.size());
    for (const auto& flag : flags) {
        out.push_back(permanent && flag == "\\*" ? Flag::custom("wildcard") : Flag::fromServer(flag));
    }
    return out;
}

// Response-code numbers are read as 64-bit; a value that cannot be what the
// code means leaves the field as it was.
template <class Number>
void assignIfFits(Number& field, const std::optional<std::uint64_t>& value) {
    if (value && *value <= static_cast<std::uint64_t>(std::numeric_limits<Number>::max())) {
        field = static_cast<Number>(*value);
    }
}

} // namespace

bool SelectHandler::handleUntaggedResponse(const Response& response) {
    auto& info = mailboxInfo_;
    if (auto* data = std::get_if<UntaggedData>(&response)) {
        if (auto* flags = std::get_if<FlagsData>(data)) {
            info.availableFlags = serverFlags(flags->flags, false);
        } else if (auto* count = std::get_if<MessageCountData>(data)) {
            if (count->kind == MessageCountData::Kind::exists) info.messageCount = count->number;
            if (count->kind == MessageCountData::Kind::recent) info.recentCount = count->number;
        }
    } else if (auto* status = std::get_if<UntaggedStatus>(&response);
               status != nullptr && status->status == Status::ok && status->text.code) {
        const auto& code = *status->text.code;
        if (code.name == "PERMANENTFLAGS") info.permanentFlags = serverFlags(code.list, true);
        if (code.name == "UIDNEXT") assignIfFits(info.uidNext.value, code.number);
        if (code.name == "UIDVALIDITY") assignIfFits(info.uidValidity, code.number);
        if (code.name == "UNSEEN") assignIfFits(info.firstUnseen, code.number);
        if (code.name == "READ-ONLY") info.isReadOnly = true;
        if (code.name == "READ-WRITE") info.isReadOnly = false;
    }
    return BaseIMAPCommandHandler::handleUntaggedResponse(response);
}

void SelectHandler::handleTaggedOKResponse(const TaggedResponse& response) {
    BaseIMAPCommandHandler::handleTaggedOKResponse(response);
    succeedWithResult(mailboxInfo_);
}

void SelectHandler::handleTaggedErrorResponse(const TaggedResponse& response) {
    failWith(IMAPError::Case::selectFailed, response.describe());
}

bool StatusHandler::handleUntaggedResponse(const Response& response) {
    if (auto* status = untaggedData<StatusData>(response)) {
        mailboxInfo_ = *status;
    }
    return BaseIMAPCommandHandler::handleUntaggedResponse(response);
}

void StatusHandler::handleTaggedOKResponse(const TaggedResponse& response) {
    BaseIMAPCommandHandler::handleTaggedOKResponse(response);
    succeedWithResult(mailboxInfo_);
}

void StatusHandler::handleTaggedErrorResponse(const TaggedResponse& response) {
    failWith(IMAPError::Case::commandFailed, "STATUS command failed: " + response.describe());
}

} // namespace ostrel::imap
