#pragma once
// Turns the schema's lists of texts into the bytes kept in the database and
// back: a compact JSON array of strings, bounded on both sides. Anything out
// of bounds becomes a fixed sentinel list, never an invalid value.

#include "varek/store/Value.h"

#include <optional>

namespace varek::store {

class StringArrayTransformer {
public:
    static constexpr std::string_view name = "StringArrayTransformer";
    static constexpr std::size_t maximumCount = 2048;
    static constexpr std::size_t maximumTextBytes = 262144;
    static constexpr std::size_t maximumStoredBytes = 524288;

    // One string: U+0000 followed by "varek-invalid-string-array".
    static const StringList& invalidStringArraySentinel();
    static bool isAcceptableStringArray(const StringList& list);

    struct Encoded {
        Bytes bytes;
        // The list was refused and the sentinel written in its place.
        bool replacedBySentinel = false;
    };

    // List to stored bytes. A refused list is logged (as a count, never its
    // texts) and reported through `replacedBySentinel`, so no caller loses
    // recipients or references without being told.
    static std::optional<Encoded> transform(const StringList& list);
    // Stored bytes to list; whatever is unreadable or out of bounds reads as the sentinel.
    static StringList reverseTransform(const Bytes& bytes);
    // Whether the list, once written, would read back as itself.
    static bool fitsStoredForm(const StringList& list);
};

} // namespace varek::store
