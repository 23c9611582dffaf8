#include "openpgp/Armor.h"

#include "openpgp/Error.h"

#include <array>

namespace openpgp {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> decodeTable() {
    std::array<std::int8_t, 256> table{};
    for (auto& entry : table) {
        entry = -1;
    }
    for (int i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}

constexpr auto decoding = decodeTable();

[[noreturn]] void badArmor(const std::string& what) { throw Error(ErrorCode::malformed, what); }

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed(std::string_view line) {
    while (!line.empty() && isBlank(line.back())) {
        line.remove_suffix(1);
    }
    while (!line.empty() && isBlank(line.front())) {
        line.remove_prefix(1);
    }
    return line;
}

// Splits on LF; a CR before it is trimmed with the other blanks.
class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {}
    bool next(std::string_view& line) {
        if (position_ >= text_.size()) {
            return false;
        }
        std::size_t end = text_.find('\n', position_);
        if (end == std::string_view::npos) {
            end = text_.size();
        }
        line = text_.substr(position_, end - position_);
        position_ = end + 1;
        return true;
    }

private:
    std::string_view text_;
    std::size_t position_ = 0;
};

} // namespace

std::uint32_t crc24(ByteView data) noexcept {
    std::uint32_t crc = 0xB704CE;
    for (std::uint8_t byte : data) {
        crc ^= std::uint32_t{byte} << 16;
        for (int i = 0; i < 8; ++i) {
            crc <<= 1;
            if (crc & 0x1000000) {
                crc ^= 0x1864CFB;
            }
        }
    }
    return crc & 0xFFFFFF;
}

std::string base64Encode(ByteView data) {
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        std::uint32_t v = std::uint32_t{data[i]} << 16 | std::uint32_t{data[i + 1]} << 8 | data[i + 2];
        out.push_back(alphabet[v >> 18]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
        out.push_back(alphabet[v & 63]);
    }
    if (data.size() - i == 1) {
        std::uint32_t v = std::uint32_t{data[i]} << 16;
        out.push_back(alphabet[v >> 18]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out += "==";
    } else if (data.size() - i == 2) {
        std::uint32_t v = std::uint32_t{data[i]} << 16 | std::uint32_t{data[i + 1]} << 8;
        out.push_back(alphabet[v >> 18]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

SecureBuffer base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) {
        badArmor("Invalid base64 length");
    }
    SecureBuffer out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int values[4];
        int padding = 0;
        for (int j = 0; j < 4; ++j) {
            char c = text[i + j];
            if (c == '=' && last && j >= 2) {
                values[j] = 0;
                ++padding;
                continue;
            }
            if (padding > 0 || decoding[static_cast<unsigned char>(c)] < 0) {
                badArmor("Invalid base64 character");
            }
            values[j] = decoding[static_cast<unsigned char>(c)];
        }
        std::uint32_t v = std::uint32_t(values[0]) << 18 | std::uint32_t(values[1]) << 12 |
                          std::uint32_t(values[2]) << 6 | std::uint32_t(values[3]);
        // Bits below the padding must be zero: one encoding per value.
        if ((padding == 1 && (v & 0xFF) != 0) || (padding == 2 && (v & 0xFFFF) != 0)) {
            badArmor("Invalid base64 padding");
        }
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        if (padding < 2) {
            out.push_back(static_cast<std::uint8_t>(v >> 8));
        }
        if (padding < 1) {
            out.push_back(static_cast<std::uint8_t>(v));
        }
    }
    return out;
}

bool looksArmored(ByteView input) noexcept {
    std::size_t i = 0;
    while (i < input.size() && isBlank(static_cast<char>(input[i]))) {
        ++i;
    }
    std::string_view prefix = "-----BEGIN PGP ";
    if (input.size() - i < prefix.size()) {
        return false;
    }
    return std::string_view(reinterpret_cast<const char*>(input.data() + i), prefix.size()) == prefix;
}

ArmorBlock dearmor(ByteView input, const Limits& limits) {
    if (input.size() > limits.maximumInputSize) {
        throw Error(ErrorCode::limitExceeded, "OpenPGP armor exceeds the size limit");
    }
    std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
    Lines lines(text);
    std::string_view line;
    ArmorBlock block;
    bool begun = false;
    while (lines.next(line)) {
        line = trimmed(line);
        if (line.starts_with("-----BEGIN ") && line.ends_with("-----") && line.size() > 16) {
            block.type = std::string(line.substr(11, line.size() - 16));
            begun = true;
            break;
        }
    }
    if (!begun) {
        badArmor("No OpenPGP armor found");
    }
    std::string body;
    bool inHeaders = true;
    std::string checksum;
    bool ended = false;
    std::string endLine = "-----END " + block.type + "-----";
    while (lines.next(line)) {
        line = trimmed(line);
        if (inHeaders) {
            if (line.empty()) {
                inHeaders = false;
                continue;
            }
            std::size_t colon = line.find(": ");
            if (colon != std::string_view::npos && !line.starts_with("-----")) {
                block.headers.emplace_back(std::string(line.substr(0, colon)), std::string(line.substr(colon + 2)));
                continue;
            }
            // Armor without the blank separator line: this is already data.
            inHeaders = false;
        }
        if (line.starts_with("-----")) {
            if (line != endLine) {
                badArmor("OpenPGP armor has a mismatched end line");
            }
            ended = true;
            break;
        }
        if (!checksum.empty()) {
            badArmor("OpenPGP armor has data after its checksum");
        }
        if (line.starts_with("=") && line.size() == 5) {
            checksum = std::string(line.substr(1));
            continue;
        }
        for (char c : line) {
            if (!isBlank(c)) {
                body.push_back(c);
            }
        }
    }
    if (!ended) {
        wipe(body);
        throw Error(ErrorCode::truncated, "OpenPGP armor has no end line");
    }
    try {
        block.data = base64Decode(body);
    } catch (const Error&) {
        wipe(body);
        badArmor("OpenPGP armor has invalid base64 data");
    }
    wipe(body);
    if (!checksum.empty()) {
        SecureBuffer sum;
        try {
            sum = base64Decode(checksum);
        } catch (const Error&) {
            badArmor("OpenPGP armor has an invalid checksum line");
        }
        if (sum.size() != 3) {
            badArmor("OpenPGP armor has an invalid checksum line");
        }
        std::uint32_t expected = std::uint32_t{sum[0]} << 16 | std::uint32_t{sum[1]} << 8 | sum[2];
        if (expected != crc24(block.data)) {
            throw Error(ErrorCode::badChecksum, "OpenPGP armor checksum does not match");
        }
        block.hadChecksum = true;
    }
    return block;
}

std::string armor(std::string_view type, ByteView data, const ArmorHeaders& headers, bool withChecksum) {
    std::string out;
    out.reserve(data.size() * 4 / 3 + data.size() / 48 + 128);
    out += "-----BEGIN ";
    out += type;
    out += "-----\n";
    for (const auto& [key, value] : headers) {
        out += key;
        out += ": ";
        out += value;
        out += '\n';
    }
    out += '\n';
    std::string encoded = base64Encode(data);
    for (std::size_t i = 0; i < encoded.size(); i += 64) {
        out.append(encoded, i, 64);
        out += '\n';
    }
    wipe(encoded);
    if (withChecksum) {
        std::uint32_t crc = crc24(data);
        std::uint8_t sum[3] = {static_cast<std::uint8_t>(crc >> 16), static_cast<std::uint8_t>(crc >> 8),
                               static_cast<std::uint8_t>(crc)};
        out += '=';
        out += base64Encode(ByteView(sum, 3));
        out += '\n';
    }
    out += "-----END ";
    out += type;
    out += "-----\n";
    return out;
}

} // namespace openpgp
