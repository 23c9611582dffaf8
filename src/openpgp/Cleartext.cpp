#include <string_view>

#include "openpgp/Armor.h"
#include "openpgp/Error.h"
#include "openpgp/MessageHashing.h"
#include "openpgp/Packet.h"

namespace openpgp {

namespace {

constexpr std::string_view beginSigned = "-----BEGIN PGP SIGNED MESSAGE-----";
constexpr std::string_view beginSignature = "-----BEGIN PGP SIGNATURE-----";

std::string_view textOf(ByteView bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

// Splits at LF; a CR before the LF is not part of the line.
template <typename Visit> void forEachLine(std::string_view text, Visit&& visit) {
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
        bool last = end == std::string_view::npos;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!visit(line, last) || last) return;
        start = end + 1;
    }
}

std::string_view withoutTrailingBlanks(std::string_view line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
        line.remove_suffix(1);
    return line;
}

} // namespace

void hashCleartext(SignatureHasher& hasher, ByteView text) {
    bool first = true;
    forEachLine(textOf(text), [&](std::string_view line, bool) {
        if (!first) hasher.update(view("\r\n"));
        first = false;
        hasher.update(view(withoutTrailingBlanks(line)));
        return true;
    });
}

std::string signCleartext(ByteView text, const SigningOptions& options) {
    if (options.signer == nullptr) throw Error(ErrorCode::invalidArgument, "No signing key");
    Signature signature;
    signature.type = SignatureType::text;
    signature.hashAlgorithm = hashFor(*options.signer, options.hash);
    prepareSignature(signature, *options.signer, options.now);
    SignatureHasher hasher(signature);
    hashCleartext(hasher, text);
    signHashed(signature, *options.signer, hasher);

    std::string out(beginSigned);
    out += '\n';
    // Version 6 signatures carry their hash themselves; the header is for
    // version 4 readers only.
    if (signature.version != 6) out += signature.hashAlgorithm == HashAlgorithm::sha512 ? "Hash: SHA512\n" : "Hash: SHA256\n";
    out += '\n';
    out.reserve(out.size() + text.size() + text.size() / 16 + 1024);
    forEachLine(textOf(text), [&](std::string_view line, bool) {
        // Dash-escaping keeps a line of the text from passing for an armor line.
        if (!line.empty() && line.front() == '-') out += "- ";
        out += line;
        out += '\n';
        return true;
    });
    Bytes packet;
    writePacket(packet, PacketTag::signature, signature.serialize());
    out += armor(armorSignature, packet, {}, signature.version != 6);
    return out;
}

CleartextMessage parseCleartext(ByteView input, const Limits& limits) {
    std::string_view all = textOf(input);
    enum class Stage { preamble, headers, body } stage = Stage::preamble;
    CleartextMessage message;
    std::size_t signatureStart = std::string_view::npos;
    std::size_t position = 0;
    bool firstBodyLine = true;
    forEachLine(all, [&](std::string_view line, bool last) {
        std::size_t lineStart = position;
        position += line.size() + 1;
        if (lineStart < all.size() && line.size() < all.size() - lineStart && all[lineStart + line.size()] == '\r') {
            ++position;
        }
        switch (stage) {
        case Stage::preamble:
            if (withoutTrailingBlanks(line) == beginSigned) stage = Stage::headers;
            break;
        case Stage::headers:
            if (withoutTrailingBlanks(line).empty()) stage = Stage::body;
            else if (line.find(": ") == std::string_view::npos) {
                throw Error(ErrorCode::malformed, "Invalid cleartext header line");
            }
            break;
        case Stage::body:
            if (line.starts_with(beginSignature)) {
                signatureStart = lineStart;
                return false;
            }
            if (!firstBodyLine) message.text.push_back('\n');
            firstBodyLine = false;
            if (line.starts_with("- ")) line.remove_prefix(2);
            message.text.append(view(line));
            break;
        }
        (void)last;
        return true;
    });
    if (stage == Stage::preamble) throw Error(ErrorCode::malformed, "Not a cleartext-signed message");
    if (signatureStart == std::string_view::npos) {
        throw Error(ErrorCode::truncated, "The cleartext-signed message has no signature");
    }
    ArmorBlock block = dearmor(input.subspan(signatureStart), limits);
    if (block.type != armorSignature) throw Error(ErrorCode::malformed, "The cleartext signature block is not a signature");
    message.signatures = std::move(block.data);
    return message;
}

std::vector<SignatureCheck> verifyCleartext(const CleartextMessage& message, const std::vector<Key>& keys,
                                            std::uint32_t now) {
    std::vector<SignatureCheck> checks;
    for (const auto& signature : signaturePackets(message.signatures, {})) {
        checks.push_back(checkSignature(signature, &keys, now,
                                        [&](SignatureHasher& hasher) { hashCleartext(hasher, message.text); }));
    }
    return checks;
}

} // namespace openpgp
