#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::imap {

// Parameters of an ID command or response (RFC 2971) in wire order; an
// absent value is NIL.
using IDParameters = std::vector<std::pair<std::string, std::optional<std::string>>>;

// A client's or server's identification (RFC 2971). Keys compare exactly.
struct Identification {
    std::optional<std::string> name;
    std::optional<std::string> version;
    std::optional<std::string> os;
    std::optional<std::string> osVersion;
    std::optional<std::string> vendor;
    std::optional<std::string> supportURL;
    // Every other key; an entry under a standard key replaces that field on
    // the wire.
    std::map<std::string, std::optional<std::string>> additional;

    // The six standard keys always, in order (NIL where absent), then the
    // additional keys that are not standard ones.
    IDParameters parameters() const;
    // From a server's parameters; for a repeated key the last one counts.
    static Identification fromParameters(const IDParameters& parameters);
    std::optional<std::string> value(const std::string& key) const;

    bool operator==(const Identification&) const = default;
};

} // namespace ostrel::imap
