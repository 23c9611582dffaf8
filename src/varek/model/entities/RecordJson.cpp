#include "varek/model/entities/RecordJson.h"

namespace varek::model {

std::string encodeRecordJson(const nlohmann::json& value) {
    try {
        return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& error) {
        throw RecordDecodingError(error.what());
    }
}

nlohmann::json parseRecordJson(std::string_view text) {
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        throw RecordDecodingError(error.what());
    }
}

namespace json {

namespace {

[[noreturn]] void fail(const char* key, const char* what) {
    throw RecordDecodingError(std::string("The key \"") + key + "\" " + what + ".");
}

const nlohmann::json* presentValue(const nlohmann::json& object, const char* key) {
    requireObject(object);
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return nullptr;
    }
    return &*found;
}

} // namespace

const nlohmann::json& requireObject(const nlohmann::json& value) {
    if (!value.is_object()) {
        throw RecordDecodingError("A record is not a JSON object.");
    }
    return value;
}

const nlohmann::json& requiredValue(const nlohmann::json& object, const char* key) {
    requireObject(object);
    auto found = object.find(key);
    if (found == object.end()) {
        fail(key, "is missing");
    }
    return *found;
}

std::string requiredString(const nlohmann::json& object, const char* key) {
    const auto& value = requiredValue(object, key);
    if (!value.is_string()) {
        fail(key, "is not a string");
    }
    return value.get<std::string>();
}

bool requiredBool(const nlohmann::json& object, const char* key) {
    const auto& value = requiredValue(object, key);
    if (!value.is_boolean()) {
        fail(key, "is not a Boolean");
    }
    return value.get<bool>();
}

long long requiredInteger(const nlohmann::json& object, const char* key) {
    const auto& value = requiredValue(object, key);
    if (!value.is_number_integer()) {
        fail(key, "is not an integer");
    }
    return value.get<long long>();
}

double requiredNumber(const nlohmann::json& object, const char* key) {
    const auto& value = requiredValue(object, key);
    if (!value.is_number()) {
        fail(key, "is not a number");
    }
    return value.get<double>();
}

std::vector<std::string> requiredStringList(const nlohmann::json& object, const char* key) {
    const auto& value = requiredValue(object, key);
    if (!value.is_array()) {
        fail(key, "is not an array");
    }
    std::vector<std::string> list;
    list.reserve(value.size());
    for (const auto& element : value) {
        if (!element.is_string()) {
            fail(key, "holds a value that is not a string");
        }
        list.push_back(element.get<std::string>());
    }
    return list;
}

Uuid requiredUuid(const nlohmann::json& object, const char* key) {
    auto uuid = Uuid::parse(requiredString(object, key));
    if (!uuid) {
        fail(key, "is not a UUID");
    }
    return *uuid;
}

Timestamp requiredTimestamp(const nlohmann::json& object, const char* key) {
    return timestampFromReferenceSeconds(requiredNumber(object, key));
}

std::optional<std::string> optionalString(const nlohmann::json& object, const char* key) {
    const auto* value = presentValue(object, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        fail(key, "is not a string");
    }
    return value->get<std::string>();
}

std::optional<bool> optionalBool(const nlohmann::json& object, const char* key) {
    const auto* value = presentValue(object, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_boolean()) {
        fail(key, "is not a Boolean");
    }
    return value->get<bool>();
}

std::optional<long long> optionalInteger(const nlohmann::json& object, const char* key) {
    const auto* value = presentValue(object, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_number_integer()) {
        fail(key, "is not an integer");
    }
    return value->get<long long>();
}

std::optional<Uuid> optionalUuid(const nlohmann::json& object, const char* key) {
    auto text = optionalString(object, key);
    if (!text) {
        return std::nullopt;
    }
    auto uuid = Uuid::parse(*text);
    if (!uuid) {
        fail(key, "is not a UUID");
    }
    return uuid;
}

} // namespace json

} // namespace varek::model
