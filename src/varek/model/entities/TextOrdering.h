#pragma once

#include <string_view>

namespace varek::model {

// Three-way text comparisons used to order lists the user sees. Results are
// negative, zero or positive. Thread-safe (each thread keeps its collators).

// The comparison a file browser uses: current locale, case-insensitive, runs
// of digits compared by numeric value ("Project 9" before "project 10").
int localizedStandardCompare(std::string_view a, std::string_view b);

// Current locale, case-insensitive, digits compared as text.
int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b);

// Lexicographic by Unicode scalar values; canonically equivalent texts are
// equal.
int plainTextCompare(std::string_view a, std::string_view b);

} // namespace varek::model
