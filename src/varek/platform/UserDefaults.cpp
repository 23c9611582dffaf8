#include "varek/platform/UserDefaults.h"

#include "varek/foundation/BoundedFileReader.h"
#include "varek/foundation/PrivateDirectory.h"
#include "varek/foundation/SecureAtomicFileWriter.h"
#include "varek/platform/AppPaths.h"

#include <system_error>

namespace varek::platform {

namespace {

template <typename T>
std::optional<T> typed(const std::optional<nlohmann::json>& value, bool (nlohmann::json::*is)() const noexcept) {
    if (!value || !((*value).*is)()) {
        return std::nullopt;
    }
    return value->get<T>();
}

} // namespace

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {}

std::shared_ptr<UserDefaults> UserDefaults::standard() {
    static const auto shared = std::make_shared<UserDefaults>(AppPaths::configDirectory() / fileName);
    return shared;
}

nlohmann::json UserDefaults::load() const {
    std::vector<std::uint8_t> bytes;
    try {
        bytes = foundation::BoundedFileReader::readData(file_, maximumFileSize);
    } catch (const foundation::BoundedFileReaderError& e) {
        if (e.kind() == foundation::BoundedFileReaderError::Case::openFailed && e.payload() == ENOENT) {
            return nlohmann::json::object();
        }
        throw UserDefaultsError("The user defaults could not be read: " + e.description());
    }
    auto document = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        throw UserDefaultsError("The user defaults file " + file_.string() + " is not a JSON object.");
    }
    return document;
}

void UserDefaults::store(const nlohmann::json& document) const {
    if (file_.has_parent_path()) {
        foundation::ensurePrivateDirectory(file_.parent_path());
    }
    foundation::SecureAtomicFileWriter::write(document.dump(2) + "\n", file_, false, true);
}

std::optional<nlohmann::json> UserDefaults::object(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto document = load();
    if (auto found = document.find(key); found != document.end()) {
        return *found;
    }
    return std::nullopt;
}

std::optional<std::string> UserDefaults::string(std::string_view key) const {
    return typed<std::string>(object(key), &nlohmann::json::is_string);
}

std::optional<std::int64_t> UserDefaults::integer(std::string_view key) const {
    return typed<std::int64_t>(object(key), &nlohmann::json::is_number_integer);
}

std::optional<double> UserDefaults::number(std::string_view key) const {
    return typed<double>(object(key), &nlohmann::json::is_number);
}

std::optional<bool> UserDefaults::boolean(std::string_view key) const {
    return typed<bool>(object(key), &nlohmann::json::is_boolean);
}

void UserDefaults::set(std::string_view key, nlohmann::json value) {
    std::lock_guard lock(mutex_);
    nlohmann::json document;
    try {
        document = load();
    } catch (const UserDefaultsError&) {
        std::error_code ignored;
        std::filesystem::rename(file_, file_.string() + ".broken", ignored);
        document = nlohmann::json::object();
    }
    document[std::string(key)] = std::move(value);
    store(document);
}

void UserDefaults::remove(std::string_view key) {
    std::lock_guard lock(mutex_);
    auto document = load();
    if (document.erase(std::string(key)) > 0) {
        store(document);
    }
}

} // namespace varek::platform
