#pragma once

#include "varek/model/entities/ReferenceDate.h"
#include "varek/store/Value.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace varek::model {

// A stored JSON record that does not read: a missing required key, a value
// of the wrong type or a text that is no raw value. The whole record fails.
class RecordDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Compact JSON with the keys of every object in ascending order (the
// object type keeps them sorted), the solidus unescaped and text outside
// ASCII written as UTF-8: equal values give equal bytes. Throws
// RecordDecodingError for text that is not valid UTF-8.
std::string encodeRecordJson(const nlohmann::json& value);

// Parses JSON text; malformed text is a RecordDecodingError.
nlohmann::json parseRecordJson(std::string_view text);

namespace json {

const nlohmann::json& requiredValue(const nlohmann::json& object, const char* key);
std::string requiredString(const nlohmann::json& object, const char* key);
bool requiredBool(const nlohmann::json& object, const char* key);
long long requiredInteger(const nlohmann::json& object, const char* key);
double requiredNumber(const nlohmann::json& object, const char* key);
std::vector<std::string> requiredStringList(const nlohmann::json& object, const char* key);
Uuid requiredUuid(const nlohmann::json& object, const char* key);
Timestamp requiredTimestamp(const nlohmann::json& object, const char* key);

// Optional keys: a missing key or a null value reads as absent; a present
// value of the wrong type fails.
std::optional<std::string> optionalString(const nlohmann::json& object, const char* key);
std::optional<bool> optionalBool(const nlohmann::json& object, const char* key);
std::optional<long long> optionalInteger(const nlohmann::json& object, const char* key);
std::optional<Uuid> optionalUuid(const nlohmann::json& object, const char* key);

const nlohmann::json& requireObject(const nlohmann::json& value);

template <class T>
void putOptional(nlohmann::json& object, const char* key, const std::optional<T>& value) {
    if (value) {
        object[key] = *value;
    }
}

inline double timestampValue(Timestamp instant) { return secondsSinceReferenceDate(instant); }

} // namespace json

} // namespace varek::model
