#include "ostrel/imap/types/CopyResult.h"

#include "ostrel/imap/types/IMAPError.h"

#include <algorithm>
#include <array>

namespace ostrel::imap {

namespace {

constexpr std::array<std::string_view, 3> methodNames{"nativeMove", "copyStoreExpunge", "copyStoreDeferredExpunge"};
constexpr std::array<std::string_view, 5> stageNames{"preCommand", "copyAccepted", "storeAccepted", "expungeAccepted",
                                                     "responseUnknown"};

template <class Enum, std::size_t count>
std::optional<Enum> fromRaw(const std::array<std::string_view, count>& names, std::string_view raw) {
    auto found = std::find(names.begin(), names.end(), raw);
    if (found == names.end()) return std::nullopt;
    return static_cast<Enum>(found - names.begin());
}

std::vector<UIDMappingRange> mappingRanges(const SequenceSet& set) {
    std::vector<UIDMappingRange> out;
    for (auto range : set.ranges()) {
        out.push_back({std::min(range.first, range.last), std::max(range.first, range.last)});
    }
    return out;
}

std::uint32_t uidValue(const nlohmann::json& json, const char* key) {
    const auto& value = json.at(key);
    if (!value.is_number_integer() ||
        (value.is_number_unsigned() ? value.get<std::uint64_t>() > UINT32_MAX
                                    : value.get<std::int64_t>() < 0 || value.get<std::int64_t>() > UINT32_MAX)) {
        throw nlohmann::json::out_of_range::create(406, std::string(key) + " is not a 32-bit UID", &value);
    }
    return static_cast<std::uint32_t>(value.get<std::uint64_t>());
}

template <class Enum, std::size_t count>
Enum enumValue(const nlohmann::json& json, const char* key, const std::array<std::string_view, count>& names) {
    const auto& value = json.at(key);
    auto parsed = fromRaw<Enum>(names, value.get<std::string>());
    if (!parsed) throw nlohmann::json::other_error::create(501, std::string("unknown ") + key, &value);
    return *parsed;
}

} // namespace

CopyResult CopyResult::fromResponseText(const ResponseText& text) {
    if (!text.hasCode("COPYUID") || !text.code->number || *text.code->number > UINT32_MAX) return empty();
    return {static_cast<std::uint32_t>(*text.code->number), mappingRanges(text.code->sourceSet),
            mappingRanges(text.code->destinationSet)};
}

IMAPMutationCommandError classifyMutationError(std::exception_ptr error, bool handlerInstalled) {
    using Case = IMAPMutationCommandError::Case;
    try {
        std::rethrow_exception(error);
    } catch (const IMAPMutationCommandError& classified) {
        return classified;
    } catch (const IMAPError& imapError) {
        switch (imapError.kind()) {
        case IMAPError::Case::invalidArgument:
        case IMAPError::Case::commandFailed:
        case IMAPError::Case::copyFailed:
        case IMAPError::Case::storeFailed:
        case IMAPError::Case::expungeFailed:
        case IMAPError::Case::moveFailed:
        case IMAPError::Case::commandNotSupported:
        case IMAPError::Case::emptyIdentifierSet: return {Case::definitivelyRejected, imapError.what()};
        default: return {handlerInstalled ? Case::outcomeUnknown : Case::definitivelyRejected, imapError.what()};
        }
    } catch (const std::exception& other) {
        return {handlerInstalled ? Case::outcomeUnknown : Case::definitivelyRejected, other.what()};
    } catch (...) {
        return {handlerInstalled ? Case::outcomeUnknown : Case::definitivelyRejected, "Unknown error"};
    }
}

std::string_view rawValue(MessageMoveMethod method) { return methodNames[static_cast<std::size_t>(method)]; }
std::string_view rawValue(MessageMoveStage stage) { return stageNames[static_cast<std::size_t>(stage)]; }
std::optional<MessageMoveMethod> messageMoveMethod(std::string_view raw) {
    return fromRaw<MessageMoveMethod>(methodNames, raw);
}
std::optional<MessageMoveStage> messageMoveStage(std::string_view raw) {
    return fromRaw<MessageMoveStage>(stageNames, raw);
}

void to_json(nlohmann::json& json, const UIDMappingRange& range) {
    json = {{"lowerBound", range.lowerBound}, {"upperBound", range.upperBound}};
}

void from_json(const nlohmann::json& json, UIDMappingRange& range) {
    range.lowerBound = uidValue(json, "lowerBound");
    range.upperBound = uidValue(json, "upperBound");
}

void to_json(nlohmann::json& json, const CopyResult& result) {
    json = nlohmann::json::object();
    if (result.destinationUIDValidity) json["destinationUIDValidity"] = *result.destinationUIDValidity;
    json["sourceUIDs"] = result.sourceUIDs;
    json["destinationUIDs"] = result.destinationUIDs;
}

void from_json(const nlohmann::json& json, CopyResult& result) {
    result.destinationUIDValidity.reset();
    if (json.contains("destinationUIDValidity") && !json.at("destinationUIDValidity").is_null()) {
        result.destinationUIDValidity = uidValue(json, "destinationUIDValidity");
    }
    result.sourceUIDs = json.at("sourceUIDs").get<std::vector<UIDMappingRange>>();
    result.destinationUIDs = json.at("destinationUIDs").get<std::vector<UIDMappingRange>>();
}

void to_json(nlohmann::json& json, const MessageMoveResult& result) {
    json = {{"method", rawValue(result.method)}, {"stage", rawValue(result.stage)}, {"copy", result.copy}};
}

void from_json(const nlohmann::json& json, MessageMoveResult& result) {
    result.method = enumValue<MessageMoveMethod>(json, "method", methodNames);
    result.stage = enumValue<MessageMoveStage>(json, "stage", stageNames);
    result.copy = json.at("copy").get<CopyResult>();
}

} // namespace ostrel::imap
