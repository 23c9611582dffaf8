#include "varek/foundation/SignatureBlock.h"

#include "varek/foundation/UnicodeText.h"

namespace varek::foundation {

std::string formatSignatureBlock(std::string_view signature, bool isHTML) {
    const std::string trimmed = trimmingWhitespaceAndNewlines(signature);
    if (trimmed.empty()) {
        return {};
    }
    if (!isHTML) {
        return "-- \n" + trimmed;
    }
    const std::string escaped =
        replacingAll(replacingAll(replacingAll(trimmed, "&", "&amp;"), "<", "&lt;"), ">", "&gt;");
    // A CR LF pair is one character and not a line feed: only a lone LF
    // separates lines.
    std::string block = "-- <br>";
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] == '\n' && !(i > 0 && escaped[i - 1] == '\r')) {
            block += "<br>";
        } else {
            block.push_back(escaped[i]);
        }
    }
    return block;
}

std::string appendingSignature(std::string_view body, const std::optional<std::string>& signature, bool isHTML) {
    if (!signature) {
        return std::string(body);
    }
    const std::string block = formatSignatureBlock(*signature, isHTML);
    if (block.empty() || body.find(block) != std::string_view::npos) {
        return std::string(body);
    }
    if (trimmingWhitespaceAndNewlines(body).empty()) {
        return block;
    }
    std::string result(body);
    if (isHTML) {
        const auto closing = asciiLowercased(body).rfind("</body>");
        if (closing != std::string::npos) {
            return result.insert(closing, "<br><br>" + block);
        }
        return result + "<br><br>" + block;
    }
    return result + "\n\n" + block;
}

} // namespace varek::foundation
