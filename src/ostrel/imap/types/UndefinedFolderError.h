#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace ostrel::imap {

// A standard folder was needed before the special-use mailboxes told which
// one it is.
class UndefinedFolderError : public std::runtime_error {
public:
    enum class Case { inbox, trash, archive, sent, drafts, junk };

    explicit UndefinedFolderError(Case kind) : std::runtime_error(describe(kind)), kind_(kind) {}
    Case kind() const { return kind_; }
    std::string description() const { return what(); }
    bool operator==(const UndefinedFolderError& other) const { return kind_ == other.kind_; }

    // "Standard folder 'Trash' is not defined. Call listSpecialUseMailboxes()
    // first to detect special folders."
    static std::string describe(Case kind) {
        static constexpr const char* names[] = {"Inbox", "Trash", "Archive", "Sent", "Drafts", "Junk"};
        return std::string("Standard folder '") + names[static_cast<int>(kind)] +
               "' is not defined. Call listSpecialUseMailboxes() first to detect special folders.";
    }

private:
    Case kind_;
};

} // namespace ostrel::imap

template <>
struct std::hash<ostrel::imap::UndefinedFolderError> {
    std::size_t operator()(const ostrel::imap::UndefinedFolderError& error) const {
        return std::hash<int>{}(static_cast<int>(error.kind()));
    }
};
