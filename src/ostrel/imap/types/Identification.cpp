#include "ostrel/imap/types/Identification.h"

#include <algorithm>
#include <array>

namespace ostrel::imap {

namespace {

using Field = std::optional<std::string> Identification::*;

constexpr std::array<std::pair<const char*, Field>, 6> standardKeys{{
    {"name", &Identification::name},
    {"version", &Identification::version},
    {"os", &Identification::os},
    {"os-version", &Identification::osVersion},
    {"vendor", &Identification::vendor},
    {"support-url", &Identification::supportURL},
}};

const Field* standardField(const std::string& key) {
    for (const auto& [name, field] : standardKeys) {
        if (key == name) return &field;
    }
    return nullptr;
}

} // namespace

IDParameters Identification::parameters() const {
    IDParameters out;
    for (const auto& [key, field] : standardKeys)
        out.emplace_back(key, this->*field);
    for (const auto& [key, value] : additional) {
        auto existing = std::find_if(out.begin(), out.end(), [&](const auto& entry) { return entry.first == key; });
        if (existing != out.end()) {
            existing->second = value;
        } else {
            out.emplace_back(key, value);
        }
    }
    return out;
}

Identification Identification::fromParameters(const IDParameters& parameters) {
    Identification identification;
    for (const auto& [key, value] : parameters) {
        if (auto* field = standardField(key)) {
            identification.*(*field) = value;
        } else {
            identification.additional[key] = value;
        }
    }
    return identification;
}

std::optional<std::string> Identification::value(const std::string& key) const {
    if (auto* field = standardField(key)) return this->*(*field);
    auto found = additional.find(key);
    return found == additional.end() ? std::nullopt : found->second;
}

} // namespace ostrel::imap
