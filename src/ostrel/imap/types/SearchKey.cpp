#include "ostrel/imap/types/SearchKey.h"

namespace ostrel::imap {

namespace {

void appendOperand(TaggedCommand& command, const SearchKey& operand) {
    if (operand.keyCount() < 2) return operand.appendTo(command);
    TaggedCommand inner;
    operand.appendTo(inner);
    command.raw("(");
    inner.arguments.front().joined = true;
    for (auto& argument : inner.arguments)
        command.arguments.push_back(std::move(argument));
    command.joinedRaw(")");
}

} // namespace

SearchKey SearchKey::plain(std::string keyword, std::vector<CommandArgument> arguments) {
    return {Kind::key, std::move(keyword), std::move(arguments), {}};
}

SearchKey SearchKey::conjunction(std::vector<SearchKey> members) {
    return {Kind::conjunction, {}, {}, std::move(members)};
}

SearchKey SearchKey::negation(SearchKey operand) {
    SearchKey key{Kind::negation, {}, {}, {}};
    key.operands.push_back(std::move(operand));
    return key;
}

SearchKey SearchKey::disjunction(SearchKey first, SearchKey second) {
    SearchKey key{Kind::disjunction, {}, {}, {}};
    key.operands.push_back(std::move(first));
    key.operands.push_back(std::move(second));
    return key;
}

std::size_t SearchKey::keyCount() const {
    std::size_t count = kind == Kind::conjunction ? 0 : 1;
    for (const auto& operand : operands)
        count += operand.keyCount();
    return count;
}

void SearchKey::appendTo(TaggedCommand& command) const {
    switch (kind) {
    case Kind::key:
        command.raw(keyword);
        for (const auto& argument : arguments)
            command.arguments.push_back(argument);
        return;
    case Kind::conjunction:
        if (operands.empty()) command.raw("()");
        for (const auto& member : operands)
            appendOperand(command, member);
        return;
    case Kind::negation:
        command.raw("NOT");
        appendOperand(command, operands.at(0));
        return;
    case Kind::disjunction:
        command.raw("OR");
        appendOperand(command, operands.at(0));
        appendOperand(command, operands.at(1));
        return;
    }
}

} // namespace ostrel::imap
