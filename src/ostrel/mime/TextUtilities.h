#pragma once

// Small text operations the library offers its users.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::mime {

// "999 byte", "1 kB", "1.5 MB": decimal units chosen by size (bytes up to
// 999, then kB, MB, GB), at most one fractional digit, in the given ICU
// locale ("en_US").
std::string formattedByteCount(std::string_view locale, std::int64_t byteCount);

// A byte count as a file size, in the current locale: "0 bytes", "1 byte",
// "12 kB", "26.2 MB", "1.25 GB" (decimal units; whole bytes and kilobytes,
// one fractional digit for megabytes, two above).
std::string formattedFileSize(std::int64_t byteCount);

// A line beginning with `keyword` (or with one word such as a tag and then
// the keyword) is cut after the keyword and " [credentials redacted]" is
// appended. `keyword` is used as a pattern.
std::string redactingCredentials(std::string_view keyword, std::string_view line);

// Removes : / \ ? % * | " < > from a file name.
std::string sanitizedFileName(std::string_view name);

// "application/octet-stream" when the extension is unknown.
std::string mimeTypeForFileExtension(std::string_view extension);
std::optional<std::string> fileExtensionForMIMEType(std::string_view mimeType);

} // namespace ostrel::mime
