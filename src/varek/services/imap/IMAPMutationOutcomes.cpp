#include "varek/services/imap/IMAPMutationOutcomes.h"

#include "ostrel/imap/types/IMAPError.h"
#include "ostrel/text/Unicode.h"
#include "varek/foundation/Localization.h"

#include <algorithm>
#include <cctype>

namespace varek::services {

using ostrel::imap::CopyResult;
using ostrel::imap::IMAPError;
using ostrel::imap::IMAPMutationCommandError;
using ostrel::imap::UIDMappingRange;

std::vector<std::uint32_t> cleanedUIDs(std::vector<std::uint32_t> uids) {
    std::erase(uids, 0u);
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    return uids;
}

namespace {

std::optional<std::uint64_t> positionIn(const std::vector<UIDMappingRange>& ranges, std::uint32_t uid) {
    std::uint64_t count = 0;
    for (const auto& range : ranges) {
        if (range.upperBound < range.lowerBound) return std::nullopt;
        if (range.lowerBound <= uid && uid <= range.upperBound) return count + (uid - range.lowerBound);
        count += std::uint64_t(range.upperBound) - range.lowerBound + 1;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> uidAt(const std::vector<UIDMappingRange>& ranges, std::uint64_t position) {
    for (const auto& range : ranges) {
        if (range.upperBound < range.lowerBound) return std::nullopt;
        const std::uint64_t width = std::uint64_t(range.upperBound) - range.lowerBound;
        if (width >= position) return static_cast<std::uint32_t>(range.lowerBound + position);
        position -= width + 1;
    }
    return std::nullopt;
}

} // namespace

std::vector<IMAPUIDMapping> uidMappings(const std::vector<std::uint32_t>& requested, const CopyResult& result) {
    std::vector<IMAPUIDMapping> mappings;
    for (const auto uid : requested) {
        const auto position = positionIn(result.sourceUIDs, uid);
        if (!position) continue;
        const auto destination = uidAt(result.destinationUIDs, *position);
        if (!destination) continue;
        mappings.push_back({uid, *destination});
    }
    if (mappings.size() != requested.size()) return {};
    return mappings;
}

IMAPMessageMutationError classifyMutationFailure(const std::exception_ptr& failure,
                                                 IMAPMessageMutationCommand command) {
    try {
        std::rethrow_exception(failure);
    } catch (const IMAPMessageMutationError& error) {
        return error;
    } catch (const IMAPMutationCommandError& error) {
        return error.kind() == IMAPMutationCommandError::Case::outcomeUnknown
                   ? IMAPMessageMutationError::responseUnknown(command, error.what())
                   : IMAPMessageMutationError::definitivelyRejected(command, error.what());
    } catch (const IMAPError& error) {
        if (error.kind() == IMAPError::Case::sessionReset) {
            return IMAPMessageMutationError::definitivelyRejected(command, error.description());
        }
        return IMAPMessageMutationError::responseUnknown(command, error.what());
    } catch (const std::exception& error) {
        return IMAPMessageMutationError::responseUnknown(command, error.what());
    } catch (...) {
        return IMAPMessageMutationError::responseUnknown(command, "unknown failure");
    }
}

std::optional<std::string> normalizedMessageID(const std::optional<std::string>& messageID) {
    if (!messageID) return std::nullopt;
    std::string_view text = ostrel::text::trimWhitespaceAndNewlines(*messageID);
    if (text.empty()) return std::nullopt;
    if (text.size() > 1 && text.front() == '<' && text.back() == '>') text = text.substr(1, text.size() - 2);
    text = ostrel::text::trimWhitespaceAndNewlines(text);
    if (text.empty()) return std::nullopt;
    return ostrel::text::lowercased(text);
}

namespace {
std::string mutationErrorText(PendingMessageMutationError::Case kind) {
    return kind == PendingMessageMutationError::Case::invalidKeyword
               ? foundation::Localization::text("mutation.error.invalid_keyword", "The IMAP keyword is not valid.")
               : foundation::Localization::text("mutation.error.remote_identity_unavailable",
                                                "This message does not have a stable server identity yet.");
}
} // namespace

PendingMessageMutationError::PendingMessageMutationError(Case kind)
    : std::runtime_error(mutationErrorText(kind)), kind_(kind) {}

} // namespace varek::services
