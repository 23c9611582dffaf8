#include "ostrel/imap/codec/ResponseGrammar.h"

#include "ostrel/text/Unicode.h"

#include <algorithm>
#include <cctype>

namespace ostrel::imap::grammar {

namespace {

std::string upperCopy(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; });
    return out;
}

std::vector<std::string> splitWords(std::string_view text) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find(' ', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        if (end > start) {
            words.emplace_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return words;
}

std::optional<std::uint64_t> parseDecimal(std::string_view text) {
    if (text.empty() || text.size() > 19) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// RFC 4315 nz-number: the UIDVALIDITY of APPENDUID and COPYUID is 32-bit.
std::optional<std::uint64_t> uidValidity(std::string_view text) {
    auto value = parseDecimal(text);
    if (!value || *value == 0 || *value > UINT32_MAX) {
        return std::nullopt;
    }
    return value;
}

// RFC 4315 uid-set: a sequence set without "*".
std::optional<SequenceSet> uidSet(std::string_view text) {
    auto set = SequenceSet::parse(text);
    if (!set || std::any_of(set->ranges().begin(), set->ranges().end(),
                            [](const SequenceSet::Range& range) { return range.last == SequenceSet::star; })) {
        return std::nullopt;
    }
    return set;
}

// Typed fields of the codes that carry data. A code whose arguments do not
// fit its grammar keeps only its raw text: a server's odd code must not
// cost the response it came with.
void interpretCode(ResponseCode& code, const ParserLimits& limits) {
    auto words = splitWords(code.arguments);
    if (code.name == "CAPABILITY") {
        code.list = std::move(words);
    } else if (code.name == "PERMANENTFLAGS" || code.name == "BADCHARSET") {
        std::string_view inner = code.arguments;
        if (inner.size() >= 2 && inner.front() == '(' && inner.back() == ')') {
            inner = inner.substr(1, inner.size() - 2);
        }
        for (auto& word : splitWords(inner)) {
            if (word.size() >= 2 && word.front() == '"' && word.back() == '"') {
                word = word.substr(1, word.size() - 2);
            }
            code.list.push_back(std::move(word));
        }
    } else if (code.name == "UIDNEXT" || code.name == "UIDVALIDITY" || code.name == "UNSEEN" ||
               code.name == "HIGHESTMODSEQ") {
        if (words.size() == 1) {
            code.number = parseDecimal(words[0]);
        }
    } else if (code.name == "APPENDUID" && words.size() == 2) {
        auto set = uidSet(words[1]);
        if (auto validity = uidValidity(words[0]); validity && set) {
            code.number = validity;
            code.destinationSet = std::move(*set);
        }
    } else if (code.name == "COPYUID" && words.size() == 3) {
        auto source = uidSet(words[1]);
        auto destination = uidSet(words[2]);
        if (auto validity = uidValidity(words[0]); validity && source && destination) {
            code.number = validity;
            code.sourceSet = std::move(*source);
            code.destinationSet = std::move(*destination);
        }
    } else if (code.name == "MODIFIED" && words.size() == 1) {
        if (auto set = SequenceSet::parse(words[0])) {
            code.sourceSet = std::move(*set);
        }
    }
    (void)limits;
}

std::vector<EnvelopeAddress> addressList(ResponseReader& reader) {
    std::vector<EnvelopeAddress> entries;
    if (reader.tryNil()) {
        return entries;
    }
    reader.expect('(');
    // Most lists have a few entries: one allocation instead of growing.
    entries.reserve(4);
    std::optional<AddressGroup> group;
    std::size_t count = 0;
    reader.skipSpaces();
    while (!reader.tryConsume(')')) {
        reader.countItem(count);
        reader.expect('(');
        Address address;
        address.name = reader.nstring();
        reader.expectSpace();
        address.route = reader.nstring();
        reader.expectSpace();
        address.mailbox = reader.nstring();
        reader.expectSpace();
        address.host = reader.nstring();
        reader.expect(')');
        reader.skipSpaces();
        if (!address.host && address.mailbox) {
            if (group) {
                entries.emplace_back(std::move(*group));
            }
            group = AddressGroup{*address.mailbox, {}};
        } else if (!address.host && !address.mailbox) {
            if (group) {
                entries.emplace_back(std::move(*group));
                group.reset();
            }
        } else if (group) {
            group->members.push_back(std::move(address));
        } else {
            entries.emplace_back(std::move(address));
        }
    }
    if (group) {
        entries.emplace_back(std::move(*group));
    }
    return entries;
}

BodyParameters bodyParameters(ResponseReader& reader) {
    BodyParameters parameters;
    if (reader.tryNil()) {
        return parameters;
    }
    reader.expect('(');
    std::size_t count = 0;
    reader.skipSpaces();
    while (!reader.tryConsume(')')) {
        reader.countItem(count);
        auto name = reader.string();
        reader.expectSpace();
        auto value = reader.nstring().value_or("");
        parameters.emplace_back(std::move(name), std::move(value));
        reader.skipSpaces();
    }
    return parameters;
}

std::optional<BodyDisposition> bodyDisposition(ResponseReader& reader) {
    if (reader.tryNil()) {
        return std::nullopt;
    }
    reader.expect('(');
    BodyDisposition disposition;
    disposition.type = reader.string();
    reader.expectSpace();
    disposition.parameters = bodyParameters(reader);
    reader.expect(')');
    return disposition;
}

std::vector<std::string> bodyLanguage(ResponseReader& reader) {
    std::vector<std::string> languages;
    if (reader.peekIs('(')) {
        reader.expect('(');
        std::size_t count = 0;
        reader.skipSpaces();
        while (!reader.tryConsume(')')) {
            reader.countItem(count);
            languages.push_back(reader.string());
            reader.skipSpaces();
        }
    } else if (auto language = reader.nstring()) {
        languages.push_back(std::move(*language));
    }
    return languages;
}

// [SP disposition [SP language [SP location *(SP extension)]]] up to ")".
void bodyExtensionTail(ResponseReader& reader, BodyExtension& extension) {
    if (!reader.tryConsume(' ')) {
        return;
    }
    extension.disposition = bodyDisposition(reader);
    if (!reader.tryConsume(' ')) {
        return;
    }
    extension.language = bodyLanguage(reader);
    if (!reader.tryConsume(' ')) {
        return;
    }
    extension.location = reader.nstring();
    std::size_t count = 0;
    while (reader.tryConsume(' ')) {
        reader.countItem(count);
        reader.skipValue();
    }
}

std::string nstringOrEmpty(ResponseReader& reader) { return reader.nstring().value_or(""); }

BodyStructure multipart(ResponseReader& reader) {
    MultipartBody node;
    // Most multiparts have two or three parts: no regrowth of large nodes.
    node.parts.reserve(4);
    std::size_t count = 0;
    while (reader.peekIs('(')) {
        reader.countItem(count);
        node.parts.push_back(body(reader));
        reader.skipSpaces();
    }
    node.subtype = nstringOrEmpty(reader);
    if (reader.tryConsume(' ')) {
        node.extension = {};
        node.parameters = bodyParameters(reader);
        bodyExtensionTail(reader, node.extension);
    }
    return BodyStructure{std::move(node)};
}

BodyStructure singlePart(ResponseReader& reader) {
    SinglePartBody node;
    node.type = nstringOrEmpty(reader);
    reader.expectSpace();
    node.subtype = nstringOrEmpty(reader);
    reader.expectSpace();
    node.parameters = bodyParameters(reader);
    reader.expectSpace();
    node.id = reader.nstring();
    reader.expectSpace();
    node.description = reader.nstring();
    reader.expectSpace();
    node.encoding = nstringOrEmpty(reader);
    reader.expectSpace();
    node.octets = reader.signedNumber();
    using text::equalsIgnoringASCIICase;
    if (equalsIgnoringASCIICase(node.type, "MESSAGE") &&
        (equalsIgnoringASCIICase(node.subtype, "RFC822") || equalsIgnoringASCIICase(node.subtype, "GLOBAL")) &&
        reader.peekIs(' ')) {
        auto mark = reader.position();
        reader.expectSpace();
        if (reader.peekIs('(')) {
            node.envelope = envelope(reader);
            reader.expectSpace();
            node.message = std::make_shared<const BodyStructure>(body(reader));
            reader.expectSpace();
            node.lines = reader.signedNumber();
        } else {
            reader.setPosition(mark);
        }
    } else if (equalsIgnoringASCIICase(node.type, "TEXT") && reader.peekIs(' ')) {
        auto mark = reader.position();
        reader.expectSpace();
        if (std::isdigit(static_cast<unsigned char>(reader.peek())) || reader.peekIs('-')) {
            node.lines = reader.signedNumber();
        } else {
            reader.setPosition(mark);
        }
    }
    if (reader.tryConsume(' ')) {
        node.md5 = reader.nstring();
        bodyExtensionTail(reader, node.extension);
    }
    return BodyStructure{std::move(node)};
}

MailboxName mailbox(ResponseReader& reader) { return MailboxName::fromWire(reader.astring()); }

UntaggedData listData(ResponseReader& reader, bool isLsub) {
    ListData data;
    data.isLsub = isLsub;
    reader.expectSpace();
    data.attributes = reader.flagList();
    reader.expectSpace();
    if (!reader.tryNil()) {
        auto delimiter = reader.quoted();
        if (delimiter.size() != 1) {
            reader.fail("hierarchy delimiter must be one character");
        }
        data.delimiter = delimiter[0];
    }
    reader.expectSpace();
    data.mailbox = mailbox(reader);
    if (reader.tryConsume(' ')) {
        reader.expect('(');
        std::size_t count = 0;
        reader.skipSpaces();
        while (!reader.tryConsume(')')) {
            reader.countItem(count);
            auto tag = reader.astring();
            reader.expectSpace();
            auto start = reader.position();
            reader.skipValue();
            data.extendedItems.emplace_back(upperCopy(tag),
                                            std::string(reader.data().substr(start, reader.position() - start)));
            reader.skipSpaces();
        }
    }
    return data;
}

UntaggedData statusData(ResponseReader& reader) {
    StatusData data;
    reader.expectSpace();
    data.mailbox = mailbox(reader);
    reader.expectSpace();
    reader.expect('(');
    std::size_t count = 0;
    reader.skipSpaces();
    while (!reader.tryConsume(')')) {
        reader.countItem(count);
        auto name = reader.upperAtom();
        reader.expectSpace();
        data.attributes.emplace_back(std::move(name), reader.number());
        reader.skipSpaces();
    }
    return data;
}

UntaggedData searchData(ResponseReader& reader) {
    SearchData data;
    std::size_t count = 0;
    while (reader.tryConsume(' ')) {
        if (reader.atLineEnd()) {
            break; // a trailing space after the last number
        }
        if (reader.tryConsume('(')) {
            if (!reader.tryKeyword("MODSEQ")) {
                reader.fail("expected MODSEQ");
            }
            reader.expectSpace();
            data.modSeq = reader.number();
            reader.expect(')');
            continue;
        }
        reader.countSearchResult(count);
        data.numbers.push_back(reader.number32());
    }
    return data;
}

UntaggedData esearchData(ResponseReader& reader) {
    ESearchData data;
    if (!reader.tryConsume(' ')) {
        return data;
    }
    if (reader.tryConsume('(')) {
        if (!reader.tryKeyword("TAG")) {
            reader.fail("expected TAG");
        }
        reader.expectSpace();
        data.tag = reader.string();
        reader.expect(')');
        if (!reader.tryConsume(' ')) {
            return data;
        }
    }
    if (reader.tryKeyword("UID")) {
        if (!reader.tryConsume(' ')) {
            data.uid = true;
            return data;
        }
        data.uid = true;
    }
    std::size_t count = 0;
    do {
        if (reader.atLineEnd()) {
            break;
        }
        reader.countItem(count);
        auto name = reader.upperAtom();
        reader.expectSpace();
        if (name == "MIN") {
            data.min = reader.number32();
        } else if (name == "MAX") {
            data.max = reader.number32();
        } else if (name == "COUNT") {
            data.count = reader.number32();
        } else if (name == "MODSEQ") {
            data.modSeq = reader.number();
        } else if (name == "ALL") {
            auto text = reader.atom();
            data.all = SequenceSet::parse(text);
            if (!data.all) {
                reader.fail("invalid sequence set");
            }
            if (data.all->ranges().size() > reader.limits().maximumSearchResultCount) {
                reader.failLimit(ResponseParseError::Kind::tooManySearchResults, "too many search results",
                                 data.all->ranges().size(), reader.limits().maximumSearchResultCount);
            }
        } else {
            reader.skipValue();
        }
    } while (reader.tryConsume(' '));
    return data;
}

std::vector<NamespaceDescription> namespaceList(ResponseReader& reader) {
    std::vector<NamespaceDescription> list;
    if (reader.tryNil()) {
        return list;
    }
    reader.expect('(');
    std::size_t count = 0;
    reader.skipSpaces();
    while (!reader.tryConsume(')')) {
        reader.countItem(count);
        reader.expect('(');
        NamespaceDescription description;
        description.prefix = reader.string();
        reader.expectSpace();
        if (!reader.tryNil()) {
            auto delimiter = reader.quoted();
            if (delimiter.size() != 1) {
                reader.fail("hierarchy delimiter must be one character");
            }
            description.delimiter = delimiter[0];
        }
        while (reader.tryConsume(' ')) {
            auto name = reader.string();
            reader.expectSpace();
            reader.expect('(');
            std::vector<std::string> values;
            reader.skipSpaces();
            while (!reader.tryConsume(')')) {
                reader.countItem(count);
                values.push_back(reader.string());
                reader.skipSpaces();
            }
            description.extensions.emplace_back(std::move(name), std::move(values));
        }
        reader.expect(')');
        list.push_back(std::move(description));
        reader.skipSpaces();
    }
    return list;
}

UntaggedData namespaceData(ResponseReader& reader) {
    NamespaceData data;
    reader.expectSpace();
    data.personal = namespaceList(reader);
    reader.expectSpace();
    data.otherUsers = namespaceList(reader);
    reader.expectSpace();
    data.shared = namespaceList(reader);
    return data;
}

UntaggedData quotaData(ResponseReader& reader) {
    QuotaData data;
    reader.expectSpace();
    data.root = reader.astring();
    reader.expectSpace();
    reader.expect('(');
    std::size_t count = 0;
    reader.skipSpaces();
    while (!reader.tryConsume(')')) {
        reader.countItem(count);
        QuotaResourceData resource;
        resource.name = reader.upperAtom();
        reader.expectSpace();
        resource.usage = reader.number();
        reader.expectSpace();
        resource.limit = reader.number();
        data.resources.push_back(std::move(resource));
        reader.skipSpaces();
    }
    return data;
}

UntaggedData quotaRootData(ResponseReader& reader) {
    QuotaRootData data;
    reader.expectSpace();
    data.mailbox = mailbox(reader);
    std::size_t count = 0;
    while (reader.tryConsume(' ')) {
        if (reader.atLineEnd()) {
            break;
        }
        reader.countItem(count);
        data.roots.push_back(reader.astring());
    }
    return data;
}

UntaggedData idData(ResponseReader& reader) {
    IdData data;
    reader.expectSpace();
    if (reader.tryNil()) {
        return data;
    }
    reader.expect('(');
    data.parameters.emplace();
    std::size_t count = 0;
    reader.skipSpaces();
    while (!reader.tryConsume(')')) {
        reader.countItem(count);
        auto name = reader.string();
        reader.expectSpace();
        data.parameters->emplace_back(std::move(name), reader.nstring());
        reader.skipSpaces();
    }
    return data;
}

std::vector<std::string> atomsToLineEnd(ResponseReader& reader) {
    std::vector<std::string> words;
    std::size_t count = 0;
    while (reader.tryConsume(' ')) {
        if (reader.atLineEnd()) {
            break;
        }
        reader.countItem(count);
        words.emplace_back(reader.atom(true));
    }
    return words;
}

std::optional<Status> statusWord(ResponseReader& reader) {
    if (reader.tryKeyword("OK")) return Status::ok;
    if (reader.tryKeyword("NO")) return Status::no;
    if (reader.tryKeyword("BAD")) return Status::bad;
    if (reader.tryKeyword("PREAUTH")) return Status::preauth;
    if (reader.tryKeyword("BYE")) return Status::bye;
    return std::nullopt;
}

ResponseText textAfterStatus(ResponseReader& reader) {
    if (!reader.tryConsume(' ')) {
        // "A1 OK" without text: tolerated, many servers send it.
        return {};
    }
    return responseText(reader);
}

Response untagged(ResponseReader& reader) {
    if (std::isdigit(static_cast<unsigned char>(reader.peek()))) {
        auto number = reader.number32();
        reader.expectSpace();
        MessageCountData data;
        data.number = number;
        if (reader.tryKeyword("EXISTS")) {
            data.kind = MessageCountData::Kind::exists;
        } else if (reader.tryKeyword("RECENT")) {
            data.kind = MessageCountData::Kind::recent;
        } else if (reader.tryKeyword("EXPUNGE")) {
            data.kind = MessageCountData::Kind::expunge;
        } else {
            auto keyword = std::to_string(number) + " " + reader.upperAtom();
            return UntaggedData{OtherData{keyword, std::string(reader.textToLineEnd())}};
        }
        return UntaggedData{data};
    }
    if (auto status = statusWord(reader)) {
        return UntaggedStatus{*status, textAfterStatus(reader)};
    }
    auto keyword = reader.upperAtom();
    if (keyword == "CAPABILITY") return UntaggedData{CapabilityData{atomsToLineEnd(reader)}};
    if (keyword == "ENABLED") return UntaggedData{EnabledData{atomsToLineEnd(reader)}};
    if (keyword == "FLAGS") {
        reader.expectSpace();
        return UntaggedData{FlagsData{reader.flagList()}};
    }
    if (keyword == "LIST" || keyword == "LSUB") return listData(reader, keyword == "LSUB");
    if (keyword == "STATUS") return statusData(reader);
    if (keyword == "SEARCH") return searchData(reader);
    if (keyword == "ESEARCH") return esearchData(reader);
    if (keyword == "NAMESPACE") return namespaceData(reader);
    if (keyword == "QUOTA") return quotaData(reader);
    if (keyword == "QUOTAROOT") return quotaRootData(reader);
    if (keyword == "ID") return idData(reader);
    reader.tryConsume(' ');
    auto start = reader.position();
    reader.textToLineEnd();
    return UntaggedData{OtherData{keyword, std::string(reader.data().substr(start, reader.position() - start))}};
}

} // namespace

ResponseText responseText(ResponseReader& reader) {
    ResponseText result;
    if (reader.tryConsume('[')) {
        ResponseCode code;
        code.name = upperCopy(reader.atom());
        if (reader.tryConsume(' ')) {
            auto start = reader.position();
            int depth = 0;
            while (true) {
                char c = reader.peek();
                if (c == '\r' || c == '\n') {
                    reader.fail("unterminated response code");
                }
                if (c == '(') ++depth;
                if (c == ')') --depth;
                if (c == ']' && depth <= 0) break;
                reader.setPosition(reader.position() + 1);
            }
            code.arguments = std::string(reader.data().substr(start, reader.position() - start));
        }
        reader.expect(']');
        interpretCode(code, reader.limits());
        result.code = std::move(code);
        reader.tryConsume(' ');
    }
    result.text = std::string(reader.textToLineEnd());
    return result;
}

Envelope envelope(ResponseReader& reader) {
    Envelope result;
    reader.enter();
    reader.expect('(');
    result.date = reader.nstring();
    reader.expectSpace();
    result.subject = reader.nstring();
    for (auto* list : {&result.from, &result.sender, &result.replyTo, &result.to, &result.cc, &result.bcc}) {
        reader.expectSpace();
        *list = addressList(reader);
    }
    reader.expectSpace();
    result.inReplyTo = reader.nstring();
    reader.expectSpace();
    result.messageId = reader.nstring();
    reader.expect(')');
    reader.leave();
    return result;
}

BodyStructure body(ResponseReader& reader) {
    reader.enter();
    reader.expect('(');
    auto result = reader.peekIs('(') ? multipart(reader) : singlePart(reader);
    reader.expect(')');
    reader.leave();
    return result;
}

SectionSpecifier section(ResponseReader& reader) {
    SectionSpecifier result;
    reader.expect('[');
    while (std::isdigit(static_cast<unsigned char>(reader.peek()))) {
        result.part.push_back(reader.number32());
        if (result.part.back() == 0) {
            reader.fail("section part number 0");
        }
        if (!reader.tryConsume('.')) {
            break;
        }
    }
    if (!reader.peekIs(']')) {
        result.text = upperCopy(reader.atom());
        if (result.text == "HEADER.FIELDS" || result.text == "HEADER.FIELDS.NOT") {
            reader.expectSpace();
            reader.expect('(');
            std::size_t count = 0;
            reader.skipSpaces();
            // A summary names about ten fields in every response: one
            // allocation for the list.
            result.fields.reserve(16);
            while (!reader.tryConsume(')')) {
                reader.countItem(count);
                result.fields.push_back(reader.astring());
                reader.skipSpaces();
            }
        } else if (result.text != "HEADER" && result.text != "TEXT" && result.text != "MIME") {
            reader.fail("unknown section text");
        }
    }
    reader.expect(']');
    return result;
}

InternalDate internalDate(ResponseReader& reader) {
    auto text = reader.quoted();
    // "dd-Mon-yyyy hh:mm:ss +zzzz", day possibly space-padded.
    static constexpr std::string_view months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                  "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    auto bad = [&]() { reader.fail("invalid INTERNALDATE"); };
    if (text.size() != 26 || text[2] != '-' || text[6] != '-' || text[11] != ' ' || text[14] != ':' ||
        text[17] != ':' || text[20] != ' ' || (text[21] != '+' && text[21] != '-')) {
        bad();
    }
    auto digits = [&](std::size_t at, std::size_t count, bool allowSpace = false) {
        int value = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            if (allowSpace && i == at && text[i] == ' ') continue;
            if (!std::isdigit(static_cast<unsigned char>(text[i]))) bad();
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    InternalDate date;
    date.day = digits(0, 2, true);
    auto month = upperCopy(text.substr(3, 3));
    auto found = std::find(std::begin(months), std::end(months), month);
    if (found == std::end(months)) bad();
    date.month = static_cast<int>(found - std::begin(months)) + 1;
    date.year = digits(7, 4);
    date.hour = digits(12, 2);
    date.minute = digits(15, 2);
    date.second = digits(18, 2);
    int zone = digits(22, 4);
    date.zoneMinutes = (zone / 100) * 60 + zone % 100;
    if (text[21] == '-') date.zoneMinutes = -date.zoneMinutes;
    return date;
}

std::optional<FetchStart> fetchStart(ResponseReader& reader) {
    auto mark = reader.position();
    if (!reader.tryConsume('*') || !reader.tryConsume(' ') ||
        !std::isdigit(static_cast<unsigned char>(reader.peek()))) {
        reader.setPosition(mark);
        return std::nullopt;
    }
    auto number = reader.number32();
    FetchStart start{number, false};
    if (!reader.tryConsume(' ')) {
        reader.setPosition(mark);
        return std::nullopt;
    }
    if (reader.tryKeyword("UIDFETCH")) {
        start.byUid = true;
    } else if (!reader.tryKeyword("FETCH")) {
        reader.setPosition(mark);
        return std::nullopt;
    }
    return start;
}

Response response(ResponseReader& reader) {
    if (reader.tryConsume('+')) {
        ContinuationRequest request;
        if (reader.tryConsume(' ')) {
            request.text = responseText(reader);
        }
        reader.expectLineEnd();
        return request;
    }
    if (reader.tryConsume('*')) {
        reader.expectSpace();
        auto result = untagged(reader);
        reader.expectLineEnd();
        return result;
    }
    TaggedResponse tagged;
    auto start = reader.position();
    while (reader.peek() != ' ') {
        char c = reader.peek();
        if (!(isAtomChar(c) || c == ']') || c == '+') {
            reader.fail("invalid tag");
        }
        reader.setPosition(reader.position() + 1);
    }
    if (reader.position() == start) {
        reader.fail("invalid tag");
    }
    tagged.tag = std::string(reader.data().substr(start, reader.position() - start));
    reader.expectSpace();
    auto status = statusWord(reader);
    if (!status || *status == Status::preauth || *status == Status::bye) {
        reader.fail("expected OK, NO or BAD");
    }
    tagged.status = *status;
    tagged.text = textAfterStatus(reader);
    reader.expectLineEnd();
    return tagged;
}

} // namespace ostrel::imap::grammar
