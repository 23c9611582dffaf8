#pragma once
// The user defaults: a small typed key-value store in one JSON file under
// $XDG_CONFIG_HOME/varek/, written whole and atomically (owner-only). Other
// programs may edit the file; every read sees its current contents.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace varek::platform {

// The defaults file exists but cannot be read or is not a JSON object.
class UserDefaultsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class UserDefaults {
public:
    static constexpr std::string_view fileName = "defaults.json";
    // The largest defaults file that is read.
    static constexpr std::int64_t maximumFileSize = 4 * 1024 * 1024;

    explicit UserDefaults(std::filesystem::path file);

    // The application's defaults in the config folder.
    static std::shared_ptr<UserDefaults> standard();

    // The stored value, or none when the key is absent (or no file exists).
    // Throws UserDefaultsError when the file is unreadable, so that a broken
    // file never reads as "nothing set".
    std::optional<nlohmann::json> object(std::string_view key) const;
    // Typed reads: none when absent or of another type.
    std::optional<std::string> string(std::string_view key) const;
    std::optional<std::int64_t> integer(std::string_view key) const;
    std::optional<double> number(std::string_view key) const;
    std::optional<bool> boolean(std::string_view key) const;

    // Writes the whole file. A file that could not be read is kept beside it
    // as "<name>.broken" rather than lost. Throws the writer's error.
    void set(std::string_view key, nlohmann::json value);
    void remove(std::string_view key);

    const std::filesystem::path& file() const { return file_; }

private:
    nlohmann::json load() const;
    void store(const nlohmann::json& document) const;

    std::filesystem::path file_;
    mutable std::mutex mutex_;
};

} // namespace varek::platform
