#pragma once

// One attached or inline file of an outgoing message. Not the store's
// attachment entity: this is the protocol library's own value.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace ostrel::mime {

struct Attachment {
    std::string filename;
    // "type/subtype"; cleaned of control characters only when written.
    std::string mimeType;
    // The whole content, as raw bytes.
    std::string data;
    // Without angle brackets; the writer adds them.
    std::optional<std::string> contentID;
    bool isInline = false;

    // 25 MiB: the limit offered for reading an attachment file.
    static constexpr std::int64_t defaultMaximumFileSize = 26'214'400;

    // Reads the file with MailFileReader::read (throws MailFileReaderError).
    // Without a content type, the type follows the file's extension; a given
    // one, even an empty one, is kept. The type is settled before reading.
    static Attachment fromFile(const std::filesystem::path& location, std::optional<std::string> mimeType,
                               std::int64_t maximumSize = defaultMaximumFileSize,
                               std::optional<std::string> contentID = std::nullopt, bool isInline = false);
};

} // namespace ostrel::mime
