// Each layout of ostrel's MIME writer stored in the kit's Dovecot, and the
// BODYSTRUCTURE the server computes from it compared with the structure the
// message was built with.
#include "ostrel/mime/MimeWriter.h"
#include "ostrel/mime/support/MimeSamples.h"

#include "LoopbackServers.h"
#include "support/Command.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <memory>
#include <variant>

using varek::integration::dovecot;

namespace {

// An IMAP s-expression: NIL, a string or number, or a list.
struct Node {
    std::optional<std::string> atom;
    std::vector<Node> list;
    bool isList = false;
};

Node parseNode(std::string_view text, std::size_t& i) {
    while (i < text.size() && text[i] == ' ') {
        ++i;
    }
    Node node;
    if (text[i] == '(') {
        node.isList = true;
        ++i;
        while (i < text.size() && text[i] != ')') {
            node.list.push_back(parseNode(text, i));
            while (i < text.size() && text[i] == ' ') {
                ++i;
            }
        }
        ++i;
    } else if (text[i] == '"') {
        std::string value;
        for (++i; i < text.size() && text[i] != '"'; ++i) {
            if (text[i] == '\\') {
                ++i;
            }
            value += text[i];
        }
        ++i;
        node.atom = value;
    } else {
        const auto end = text.find_first_of(" )", i);
        const auto word = std::string(text.substr(i, end - i));
        if (word != "NIL") {
            node.atom = word;
        }
        i = end;
    }
    return node;
}

std::string lower(std::string text) {
    for (auto& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string atomAt(const Node& node, std::size_t index) {
    if (index >= node.list.size() || !node.list[index].atom) {
        return "?";
    }
    return lower(*node.list[index].atom);
}

// "multipart/mixed(text/plain[quoted-printable] application/pdf[base64])"
std::string outline(const Node& body) {
    if (!body.list.empty() && body.list[0].isList) {
        std::string children;
        std::size_t i = 0;
        for (; i < body.list.size() && body.list[i].isList; ++i) {
            children += (i ? " " : "") + outline(body.list[i]);
        }
        return "multipart/" + atomAt(body, i) + "(" + children + ")";
    }
    return atomAt(body, 0) + "/" + atomAt(body, 1) + "[" + atomAt(body, 5) + "]";
}

TEST(OstrelMimeDovecot, ServerSeesTheStructureOfEveryLayout) {
    const std::map<std::string, std::string> expected = {
        {"plain", "text/plain[8bit]"},
        {"alternative", "multipart/alternative(text/plain[8bit] text/html[8bit])"},
        {"related", "multipart/related(multipart/alternative(text/plain[8bit] text/html[8bit]) image/png[base64] "
                    "image/gif[base64])"},
        {"mixed", "multipart/mixed(text/plain[8bit] application/pdf[base64] image/png[base64] text/plain[base64])"},
        {"mixed-alternative",
         "multipart/mixed(multipart/alternative(text/plain[8bit] text/html[8bit]) application/octet-stream[base64])"},
        {"mixed-related", "multipart/mixed(multipart/related(multipart/alternative(text/plain[8bit] text/html[8bit]) "
                          "image/png[base64] image/gif[base64]) text/plain[base64])"},
        {"signed", "multipart/mixed(text/plain[8bit] application/pgp-signature[base64])"},
        {"encrypted",
         "multipart/mixed(text/plain[8bit] application/pgp-encrypted[base64] application/octet-stream[base64])"},
    };
    const auto& server = dovecot();
    const auto login = server.user("alice").login;
    for (const auto& sample : ostrel::mime::samples::layouts()) {
        SCOPED_TRACE(sample.layout);
        const auto mailbox = "Ostrel-" + sample.layout;
        // As the IMAP append of an Email does: 8bit allowed.
        server.append(login, mailbox, ostrel::mime::constructContent(sample.email, true));
        const auto fetched = varek::testkit::runCommand({"doveadm", "-c", server.configPath(), "fetch", "-u", login,
                                                         "imap.bodystructure", "mailbox", mailbox, "all"});
        ASSERT_EQ(fetched.exitStatus, 0) << fetched.output;
        // doveadm prints the body's fields without the enclosing parentheses.
        constexpr std::string_view field = "imap.bodystructure: ";
        const auto start = fetched.output.find(field);
        ASSERT_NE(start, std::string::npos) << fetched.output;
        auto value = fetched.output.substr(start + field.size());
        value = "(" + value.substr(0, value.find_last_not_of("\r\n") + 1) + ")";
        std::size_t position = 0;
        const auto body = parseNode(value, position);
        EXPECT_EQ(outline(body), expected.at(sample.layout)) << fetched.output;
        if (sample.email.attachments && sample.layout == "mixed") {
            // Python's reader and the server agree on the non-ASCII name.
            EXPECT_NE(fetched.output.find("%C3%A9t%C3%A9.pdf"), std::string::npos) << fetched.output;
        }
    }
}

} // namespace
