#pragma once
// Makes a desktop entry the handler of mail links (x-scheme-handler/mailto)
// through the desktop's own `xdg-mime`, which writes the user's
// mimeapps.list. The entry's name comes from the application's settings,
// never from the user; it is checked all the same, and handed over as one
// argument without a shell.
//
// Both calls block on the child process (bounded by `timeLimit`), so callers
// on the main thread hand them to the blocking pool.

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace varek::platform {

// What went wrong, in words for the user.
class DefaultMailApplicationError : public std::runtime_error {
public:
    enum class Case { invalidDesktopEntry, toolMissing, toolFailed, notTaken };
    DefaultMailApplicationError(Case kind, const std::string& message);
    Case kind() const { return kind_; }

private:
    Case kind_;
};

class DefaultMailApplication {
public:
    static constexpr std::string_view mailtoType = "x-scheme-handler/mailto";
    // The application's own desktop entry.
    static constexpr std::string_view desktopEntry = "varek.desktop";
    static constexpr std::chrono::seconds timeLimit{10};

    // `program` is the xdg-mime to run; found in PATH when empty.
    explicit DefaultMailApplication(std::string program = {});

    // A name like "varek.desktop": letters, digits, '.', '_' and '-', not
    // starting with '-' or '.'.
    static bool isValidDesktopEntry(std::string_view name);

    // Registers the entry and reads the registration back; throws
    // DefaultMailApplicationError when either fails or another entry is
    // still the handler.
    void registerHandler(std::string_view desktopEntry = DefaultMailApplication::desktopEntry) const;
    // The entry that handles mail links now, if any.
    std::optional<std::string> currentHandler() const;

private:
    // Runs the tool with these arguments; its standard output, or throws.
    std::string run(std::initializer_list<std::string_view> arguments) const;

    std::string program_;
};

} // namespace varek::platform
