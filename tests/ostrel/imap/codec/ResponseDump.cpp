#include "ResponseDump.h"

#include <gtest/gtest.h>

#include <numeric>

namespace ostrel::imap::testing {

namespace {

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

std::string join(const std::vector<std::string>& items, std::string_view separator = " ") {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += separator;
        out += items[i];
    }
    return out;
}

std::string nstring(const std::optional<std::string>& value) { return value ? "\"" + *value + "\"" : "NIL"; }

std::string code(const ResponseText& text) {
    std::string out;
    if (text.code) {
        out += "[" + text.code->name;
        if (!text.code->list.empty()) out += " list=" + join(text.code->list, ",");
        if (text.code->number) out += " n=" + std::to_string(*text.code->number);
        if (!text.code->sourceSet.empty()) out += " src=" + text.code->sourceSet.text();
        if (!text.code->destinationSet.empty()) out += " dst=" + text.code->destinationSet.text();
        if (!text.code->arguments.empty()) out += " raw=" + text.code->arguments;
        out += "] ";
    }
    return out + text.text;
}

std::string address(const Address& a) {
    return "(" + nstring(a.name) + " " + nstring(a.route) + " " + nstring(a.mailbox) + " " + nstring(a.host) + ")";
}

std::string addresses(const std::vector<EnvelopeAddress>& list) {
    std::string out = "[";
    for (const auto& entry : list) {
        if (auto* single = std::get_if<Address>(&entry)) {
            out += address(*single);
        } else {
            const auto& group = std::get<AddressGroup>(entry);
            out += "group(" + group.name + ":";
            for (const auto& member : group.members)
                out += address(member);
            out += ")";
        }
    }
    return out + "]";
}

std::string parameters(const BodyParameters& list) {
    std::string out = "(";
    for (const auto& [name, value] : list)
        out += name + "=" + value + ";";
    return out + ")";
}

std::string extension(const BodyExtension& ext) {
    std::string out;
    if (ext.disposition) out += " dsp=" + ext.disposition->type + parameters(ext.disposition->parameters);
    if (!ext.language.empty()) out += " lang=" + join(ext.language, ",");
    if (ext.location) out += " loc=" + *ext.location;
    return out;
}

std::string section(const SectionSpecifier& s) {
    std::string out = "[";
    for (std::size_t i = 0; i < s.part.size(); ++i) {
        if (i) out += ".";
        out += std::to_string(s.part[i]);
    }
    if (!s.text.empty()) out += (s.part.empty() ? "" : ".") + s.text;
    if (!s.fields.empty()) out += " (" + join(s.fields) + ")";
    return out + "]";
}

std::string envelope(const Envelope& e) {
    return "ENVELOPE date=" + nstring(e.date) + " subject=" + nstring(e.subject) + " from=" + addresses(e.from) +
           " sender=" + addresses(e.sender) + " reply-to=" + addresses(e.replyTo) + " to=" + addresses(e.to) +
           " cc=" + addresses(e.cc) + " bcc=" + addresses(e.bcc) + " in-reply-to=" + nstring(e.inReplyTo) +
           " message-id=" + nstring(e.messageId);
}

std::string attribute(const FetchAttribute& value) {
    return std::visit(Overloaded{
                          [](const FlagsAttribute& a) { return "FLAGS " + join(a.flags); },
                          [](const UidAttribute& a) { return "UID " + std::to_string(a.uid); },
                          [](const InternalDateAttribute& a) { return "INTERNALDATE " + a.date.text(); },
                          [](const SizeAttribute& a) { return "RFC822.SIZE " + std::to_string(a.size); },
                          [](const BinarySizeAttribute& a) {
                              return "BINARY.SIZE" + section(a.section) + " " + std::to_string(a.size);
                          },
                          [](const ModSeqAttribute& a) { return "MODSEQ " + std::to_string(a.modSeq); },
                          [](const EnvelopeAttribute& a) { return envelope(a.envelope); },
                          [](const BodyStructureAttribute& a) {
                              return std::string(a.extended ? "BODYSTRUCTURE " : "BODY ") +
                                     (a.structure ? dump(*a.structure) : std::string("invalid"));
                          },
                          [](const OtherAttribute& a) { return "OTHER " + a.name + " " + a.value; },
                      },
                      value);
}

std::string untaggedData(const UntaggedData& data) {
    return std::visit(Overloaded{
                          [](const CapabilityData& d) { return "CAPABILITY " + join(d.capabilities); },
                          [](const EnabledData& d) { return "ENABLED " + join(d.capabilities); },
                          [](const FlagsData& d) { return "FLAGS " + join(d.flags); },
                          [](const MessageCountData& d) {
                              static const char* names[] = {"EXISTS", "RECENT", "EXPUNGE"};
                              return std::string(names[static_cast<int>(d.kind)]) + " " + std::to_string(d.number);
                          },
                          [](const ListData& d) {
                              std::string out = std::string(d.isLsub ? "LSUB" : "LIST") + " (" + join(d.attributes) +
                                                ") " + (d.delimiter ? std::string(1, *d.delimiter) : "NIL") + " " +
                                                d.mailbox.wire() + " text=" + d.mailbox.text();
                              for (const auto& [name, value] : d.extendedItems)
                                  out += " " + name + "=" + value;
                              return out;
                          },
                          [](const StatusData& d) {
                              std::string out = "STATUS " + d.mailbox.wire();
                              for (const auto& [name, value] : d.attributes)
                                  out += " " + name + "=" + std::to_string(value);
                              return out;
                          },
                          [](const SearchData& d) {
                              std::string out = "SEARCH";
                              for (auto n : d.numbers)
                                  out += " " + std::to_string(n);
                              if (d.modSeq) out += " modseq=" + std::to_string(*d.modSeq);
                              return out;
                          },
                          [](const ESearchData& d) {
                              std::string out = "ESEARCH";
                              if (d.tag) out += " tag=" + *d.tag;
                              if (d.uid) out += " UID";
                              if (d.min) out += " min=" + std::to_string(*d.min);
                              if (d.max) out += " max=" + std::to_string(*d.max);
                              if (d.count) out += " count=" + std::to_string(*d.count);
                              if (d.all) out += " all=" + d.all->text();
                              if (d.modSeq) out += " modseq=" + std::to_string(*d.modSeq);
                              return out;
                          },
                          [](const NamespaceData& d) {
                              auto list = [](const std::vector<NamespaceDescription>& items) {
                                  std::string out = "(";
                                  for (const auto& item : items) {
                                      out += "(" + item.prefix + " " +
                                             (item.delimiter ? std::string(1, *item.delimiter) : "NIL");
                                      for (const auto& [name, values] : item.extensions)
                                          out += " " + name + "=" + join(values, ",");
                                      out += ")";
                                  }
                                  return out + ")";
                              };
                              return "NAMESPACE " + list(d.personal) + " " + list(d.otherUsers) + " " + list(d.shared);
                          },
                          [](const QuotaData& d) {
                              std::string out = "QUOTA " + d.root;
                              for (const auto& r : d.resources)
                                  out += " " + r.name + "=" + std::to_string(r.usage) + "/" + std::to_string(r.limit);
                              return out;
                          },
                          [](const QuotaRootData& d) { return "QUOTAROOT " + d.mailbox.wire() + " " + join(d.roots); },
                          [](const IdData& d) {
                              if (!d.parameters) return std::string("ID NIL");
                              std::string out = "ID";
                              for (const auto& [name, value] : *d.parameters)
                                  out += " " + name + "=" + nstring(value);
                              return out;
                          },
                          [](const OtherData& d) { return "OTHER " + d.keyword + " " + d.text; },
                      },
                      data);
}

} // namespace

std::string dump(const BodyStructure& body) {
    if (auto* multi = std::get_if<MultipartBody>(&body.node)) {
        std::string out = "(multipart/" + multi->subtype;
        for (const auto& part : multi->parts)
            out += " " + dump(part);
        if (!multi->parameters.empty()) out += " " + parameters(multi->parameters);
        return out + extension(multi->extension) + ")";
    }
    const auto& single = std::get<SinglePartBody>(body.node);
    std::string out = "(" + single.type + "/" + single.subtype + " " + parameters(single.parameters) +
                      " id=" + nstring(single.id) + " desc=" + nstring(single.description) + " enc=" + single.encoding +
                      " octets=" + std::to_string(single.octets);
    if (single.lines) out += " lines=" + std::to_string(*single.lines);
    if (single.envelope) out += " {" + envelope(*single.envelope) + "}";
    if (single.message) out += " " + dump(*single.message);
    if (single.md5) out += " md5=" + *single.md5;
    return out + extension(single.extension) + ")";
}

std::string dump(const Response& response) {
    return std::visit(
        Overloaded{
            [](const TaggedResponse& r) {
                return "TAGGED " + r.tag + " " + std::string(statusName(r.status)) + " " + code(r.text);
            },
            [](const UntaggedStatus& r) {
                return "STATUS-RESPONSE " + std::string(statusName(r.status)) + " " + code(r.text);
            },
            [](const UntaggedData& d) { return untaggedData(d); },
            [](const ContinuationRequest& r) { return "CONTINUE " + code(r.text); },
            [](const FetchEvent& e) {
                return std::visit(
                    Overloaded{
                        [](const FetchStart& s) {
                            return std::string(s.byUid ? "UIDFETCH-START " : "FETCH-START ") +
                                   std::to_string(s.sequenceNumber);
                        },
                        [](const FetchAttribute& a) { return "ATTRIBUTE " + attribute(a); },
                        [](const SectionStart& s) {
                            static const char* kinds[] = {"BODY", "BINARY", "RFC822", "RFC822.HEADER", "RFC822.TEXT"};
                            std::string out =
                                std::string("SECTION-START ") + kinds[static_cast<int>(s.kind)] + section(s.section);
                            if (s.origin) out += "<" + std::to_string(*s.origin) + ">";
                            return out + (s.isNil ? " NIL" : " size=" + std::to_string(s.size));
                        },
                        [](const SectionBytes& b) { return "SECTION-DATA " + std::string(b.bytes); },
                        [](const SectionEnd&) { return std::string("SECTION-END"); },
                        [](const FetchEnd& end) {
                            return end.malformation ? "FETCH-END malformed: " + *end.malformation
                                                    : std::string("FETCH-END");
                        },
                    },
                    e);
            },
        },
        response);
}

std::vector<std::string> parseInPieces(std::string_view bytes, const std::vector<std::size_t>& cuts,
                                       const ParserLimits& limits) {
    ResponseParser parser(limits);
    std::vector<std::string> items;
    std::size_t at = 0;
    auto drain = [&]() {
        while (auto response = parser.next()) {
            auto line = dump(*response);
            bool isData = line.starts_with("SECTION-DATA ");
            if (isData && !items.empty() && items.back().starts_with("SECTION-DATA ")) {
                items.back() += line.substr(13);
            } else {
                items.push_back(std::move(line));
            }
        }
    };
    try {
        for (std::size_t i = 0; i <= cuts.size(); ++i) {
            std::size_t end = i < cuts.size() ? cuts[i] : bytes.size();
            parser.feed(bytes.substr(at, end - at));
            at = end;
            drain();
        }
    } catch (const ResponseParseError& error) {
        static const char* kinds[] = {"syntax",         "lineTooLong",       "literalTooLarge",     "bodyTooLarge",
                                      "nestingTooDeep", "tooManyAttributes", "tooManySearchResults"};
        items.push_back(std::string("ERROR ") + kinds[static_cast<int>(error.kind())] + " " + error.reason());
    }
    return items;
}

std::vector<std::string> parseAtEverySplit(std::string_view bytes, const ParserLimits& limits) {
    auto whole = parseInPieces(bytes, {}, limits);
    for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
        auto split = parseInPieces(bytes, {cut}, limits);
        EXPECT_EQ(split, whole) << "split at " << cut;
        if (split != whole) break;
    }
    std::vector<std::size_t> everyByte(bytes.size());
    std::iota(everyByte.begin(), everyByte.end(), std::size_t{1});
    if (!everyByte.empty()) everyByte.pop_back();
    EXPECT_EQ(parseInPieces(bytes, everyByte, limits), whole) << "byte by byte";
    return whole;
}

} // namespace ostrel::imap::testing
