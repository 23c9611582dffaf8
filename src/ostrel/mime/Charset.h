#pragma once

// Text encodings of received mail, by ICU converter, and the mapping of the
// charset names found in MIME headers onto them.

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::mime {

class TextEncoding {
public:
    static TextEncoding utf8();
    static TextEncoding isoLatin1();
    static TextEncoding ascii();

    // An encoding ICU knows by this name or alias (any standard); nothing
    // otherwise.
    static std::optional<TextEncoding> named(std::string_view name);

    // ICU's canonical converter name.
    const std::string& name() const { return name_; }

    // True for encodings that shift between character sets with escapes
    // (ISO-2022, HZ, UTF-7 and the like): their bytes mean something only
    // from the initial state on, so two pieces cannot be joined as bytes.
    bool isStateful() const;

    // Strict: nothing when the bytes are not valid in this encoding.
    std::optional<std::string> decode(std::string_view bytes) const;
    // Never fails: every sequence that is not valid becomes U+FFFD and the
    // rest is kept.
    std::string decodeReplacing(std::string_view bytes) const;
    // The bytes of one character (or any UTF-8 text) in this encoding;
    // nothing when the encoding cannot hold it exactly.
    std::optional<std::string> encode(std::string_view utf8Text) const;

    friend bool operator==(const TextEncoding&, const TextEncoding&) = default;

private:
    enum class Kind { utf8, latin1, ascii, other };
    TextEncoding(std::string name, Kind kind) : name_(std::move(name)), kind_(kind) {}
    std::string name_;
    Kind kind_ = Kind::other;
};

// Resolves a charset name as written in a header ("UTF8", " 'Latin_1' ",
// "ISO-8859-1$ESC", "_iso-2022-jp$ESC", "ks_c_5601-1987", ...). Nothing for
// an empty name, for "binary" and "x-binary", and for names nobody knows.
std::optional<TextEncoding> encodingForCharset(std::string_view charset);

} // namespace ostrel::mime
