#pragma once

// The mailbox namespaces of a NAMESPACE response (RFC 2342).

#include "ostrel/imap/codec/Response.h"

#include <optional>
#include <string>
#include <vector>

namespace ostrel::imap {

struct Namespace {
    struct Description {
        // As the server sent it, invalid UTF-8 replaced by U+FFFD.
        std::string prefix;
        std::optional<char> delimiter;
    };

    // The three groups in server order; per-entry extensions are dropped.
    struct Response {
        std::vector<Description> personal;
        std::vector<Description> otherUsers;
        std::vector<Description> shared;

        static Response fromNamespaceData(const NamespaceData& data);
    };
};

} // namespace ostrel::imap
