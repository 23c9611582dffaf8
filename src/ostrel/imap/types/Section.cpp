#include "ostrel/imap/types/Section.h"

#include <charconv>

namespace ostrel::imap {

Section Section::fromString(std::string_view text) {
    std::vector<std::int64_t> numbers;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('.', start);
        if (end == std::string_view::npos) end = text.size();
        auto piece = text.substr(start, end - start);
        // from_chars takes "-" but not "+".
        if (piece.starts_with('+') && piece.size() > 1 && piece[1] != '-') piece.remove_prefix(1);
        std::int64_t number = 0;
        auto [rest, error] = std::from_chars(piece.data(), piece.data() + piece.size(), number);
        if (!piece.empty() && error == std::errc() && rest == piece.data() + piece.size()) numbers.push_back(number);
        start = end + 1;
    }
    return Section(std::move(numbers));
}

std::string Section::description() const {
    std::string out;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (i > 0) out += '.';
        out += std::to_string(numbers[i]);
    }
    return out;
}

void to_json(nlohmann::json& json, const Section& section) { json = {{"numbers", section.numbers}}; }

void from_json(const nlohmann::json& json, Section& section) {
    section.numbers = json.at("numbers").get<std::vector<std::int64_t>>();
}

} // namespace ostrel::imap

std::size_t std::hash<ostrel::imap::Section>::operator()(const ostrel::imap::Section& section) const {
    std::size_t seed = section.numbers.size();
    for (auto number : section.numbers) {
        seed ^= std::hash<std::int64_t>{}(number) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    }
    return seed;
}
