#include "varek/store/StringArrayTransformer.h"

#include "varek/store/StoreLog.h"

#include <nlohmann/json.hpp>

namespace varek::store {

namespace {

std::optional<std::string> encode(const StringList& list) {
    try {
        return nlohmann::json(list).dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt; // invalid UTF-8
    }
}

} // namespace

const StringList& StringArrayTransformer::invalidStringArraySentinel() {
    static const StringList sentinel = {std::string(1, '\0') + "varek-invalid-string-array"};
    return sentinel;
}

bool StringArrayTransformer::isAcceptableStringArray(const StringList& list) {
    if (list.size() > maximumCount) {
        return false;
    }
    std::size_t total = 0;
    for (const auto& text : list) {
        total += text.size();
        if (total > maximumTextBytes) {
            return false;
        }
    }
    return true;
}

bool StringArrayTransformer::fitsStoredForm(const StringList& list) {
    if (!isAcceptableStringArray(list)) {
        return false;
    }
    const auto json = encode(list);
    return json && json->size() <= maximumStoredBytes;
}

std::optional<StringArrayTransformer::Encoded> StringArrayTransformer::transform(const StringList& list) {
    if (fitsStoredForm(list)) {
        const auto json = encode(list);
        return Encoded{Bytes(json->begin(), json->end()), false};
    }
    storeLogger("persistence")
        ->warn("A list of {} texts exceeds the stored limits and was replaced by the invalid-list marker", list.size());
    const auto sentinel = encode(invalidStringArraySentinel());
    if (!sentinel) {
        return std::nullopt;
    }
    return Encoded{Bytes(sentinel->begin(), sentinel->end()), true};
}

StringList StringArrayTransformer::reverseTransform(const Bytes& bytes) {
    if (bytes.size() > maximumStoredBytes) {
        return invalidStringArraySentinel();
    }
    // Most stored lists are empty (no references, no labels): every loaded
    // row reads several, so they skip the parser.
    if (bytes.size() == 2 && bytes[0] == '[' && bytes[1] == ']') {
        return {};
    }
    try {
        const auto json = nlohmann::json::parse(bytes.begin(), bytes.end());
        if (!json.is_array()) {
            return invalidStringArraySentinel();
        }
        StringList list;
        list.reserve(json.size());
        for (const auto& element : json) {
            if (!element.is_string()) {
                return invalidStringArraySentinel();
            }
            list.push_back(element.get<std::string>());
        }
        if (!isAcceptableStringArray(list)) {
            return invalidStringArraySentinel();
        }
        return list;
    } catch (const nlohmann::json::exception&) {
        return invalidStringArraySentinel();
    }
}

} // namespace varek::store
