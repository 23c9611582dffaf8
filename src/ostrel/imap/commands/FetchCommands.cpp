#include "ostrel/imap/commands/FetchCommands.h"

#include "ostrel/imap/commands/FetchPartHandler.h"
#include "ostrel/text/Unicode.h"

namespace ostrel::imap {

const std::vector<std::string>& MessageSummaryRequest::extraHeaderNames() {
    static const std::vector<std::string> names = {
        "REPLY-TO",
        "IN-REPLY-TO",
        "REFERENCES",
        "LIST-UNSUBSCRIBE",
        "LIST-UNSUBSCRIBE-POST",
        "AUTOCRYPT",
        "X-VAREK-DRAFT-ID",
        "X-VAREK-DRAFT-GENERATION",
        "X-VAREK-DRAFT-HASH",
    };
    return names;
}

std::optional<std::string> MessageSummaryRequest::canonicalHeaderName(std::string_view name) {
    // A handful of names, compared in place: no folded copy per header line.
    for (const auto& listed : extraHeaderNames()) {
        if (text::equalsIgnoringASCIICase(name, listed)) return listed;
    }
    return std::nullopt;
}

const std::string& MessageSummaryRequest::attributeList() {
    static const std::string list = [] {
        std::string fields;
        for (const auto& name : extraHeaderNames())
            fields += (fields.empty() ? "" : " ") + name;
        return "(UID ENVELOPE INTERNALDATE BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS (" + fields + ")] FLAGS)";
    }();
    return list;
}

TaggedCommand FetchTarget::toTaggedCommand(std::string tag, std::string_view item) const {
    auto fetch =
        byUID ? command::named<UID>(std::move(tag), "FETCH") : command::named<SequenceNumber>(std::move(tag), "FETCH");
    return fetch.raw(std::to_string(identifier)).raw(item);
}

std::unique_ptr<FetchPartHandler> makeHandler(const FetchTarget& fetch, std::string tag, std::optional<Section> section,
                                              std::optional<std::size_t> keepAtMost) {
    // The part path as the server writes it back; a number no part can have
    // (zero, negative) never matches, so nothing is taken for the answer.
    std::vector<std::uint32_t> path;
    if (section) {
        for (auto number : section->numbers) {
            path.push_back(number > 0 && number <= UINT32_MAX ? static_cast<std::uint32_t>(number) : 0);
        }
    }
    return std::make_unique<FetchPartHandler>(std::move(tag), fetch, std::move(path), keepAtMost);
}

std::unique_ptr<FetchStructureHandler> makeHandler(const FetchTarget& fetch, std::string tag) {
    return std::make_unique<FetchStructureHandler>(std::move(tag), fetch);
}

} // namespace ostrel::imap
