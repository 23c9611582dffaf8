#include "ostrel/imap/types/Namespace.h"

#include "ostrel/text/Unicode.h"

namespace ostrel::imap {

namespace {

std::vector<Namespace::Description> descriptions(const std::vector<NamespaceDescription>& entries) {
    std::vector<Namespace::Description> out;
    out.reserve(entries.size());
    for (const auto& entry : entries)
        out.push_back({text::utf8WithReplacement(entry.prefix), entry.delimiter});
    return out;
}

} // namespace

Namespace::Response Namespace::Response::fromNamespaceData(const NamespaceData& data) {
    return {descriptions(data.personal), descriptions(data.otherUsers), descriptions(data.shared)};
}

} // namespace ostrel::imap
