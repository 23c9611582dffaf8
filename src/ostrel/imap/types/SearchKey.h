#pragma once

// A SEARCH key as the codec writes it (RFC 3501 6.4.4, MODSEQ of RFC 7162).
// Texts travel as strings, so the encoder quotes them or sends a literal
// and refuses a NUL: user text can never end the command line.

#include "ostrel/imap/codec/CommandEncoder.h"

#include <cstddef>
#include <string>
#include <vector>

namespace ostrel::imap {

struct SearchKey {
    enum class Kind { key, conjunction, negation, disjunction };

    Kind kind = Kind::key;
    // key: the search keyword ("SEEN", "FROM", "HEADER"...) and its
    // arguments in order.
    std::string keyword;
    std::vector<CommandArgument> arguments;
    // conjunction: the members; negation: one; disjunction: two.
    std::vector<SearchKey> operands;

    static SearchKey plain(std::string keyword, std::vector<CommandArgument> arguments = {});
    static SearchKey conjunction(std::vector<SearchKey> members);
    static SearchKey negation(SearchKey operand);
    static SearchKey disjunction(SearchKey first, SearchKey second);

    // The plain keys and operators in the key, through all nesting: NOT
    // SEEN counts two.
    std::size_t keyCount() const;

    // Appends the key to a command. A conjunction's members follow one
    // another without outer parentheses ("()" when empty); an operand or
    // member made of two or more keys is parenthesised.
    void appendTo(TaggedCommand& command) const;
};

} // namespace ostrel::imap
