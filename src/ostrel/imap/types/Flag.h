#pragma once

#include "ostrel/imap/types/MessageIdentifier.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::imap {

// A message flag: the five system flags by name, anything else as text.
class Flag {
public:
    enum class Kind { seen, answered, flagged, deleted, draft, custom };

    Flag(Kind kind) : kind_(kind) {} // NOLINT: the system flags read as values
    static Flag custom(std::string text) { return Flag(Kind::custom, std::move(text)); }
    // A flag as a server sends it ("\Seen" in any case is `seen`).
    static Flag fromServer(std::string_view text);
    // The stored form ("seen"... or the custom text; system names in any case
    // come back as system flags).
    static Flag fromStored(std::string_view text);

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    // "seen", "answered"... or the custom text; also the stored form.
    std::string description() const;
    std::string debugDescription() const;
    // The protocol flag for STORE and APPEND: a custom text that is not a
    // valid keyword is sent as the keyword CUSTOM, never as written.
    std::string protocolText() const;

    // Custom flags compare ignoring case.
    bool operator==(const Flag& other) const;

private:
    Flag(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

struct StoreData {
    enum class StoreType { add, remove, replace };
    std::vector<Flag> flags;
    StoreType storeType = StoreType::add;
};

struct AppendResult {
    std::optional<std::uint32_t> uidValidity;
    std::vector<UID> uids;
};

// "(\Seen $Forwarded)".
std::string protocolFlagList(const std::vector<Flag>& flags);

} // namespace ostrel::imap
