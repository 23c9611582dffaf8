#pragma once

// One message for each layout of the MIME writer, shared by the unit tests
// (parsed back by Python's email package) and the Dovecot test (parsed back
// by the IMAP server).

#include "ostrel/mime/Email.h"

#include <string>
#include <vector>

namespace ostrel::mime::samples {

struct Sample {
    std::string layout;
    Email email;
};

inline std::string binaryData(std::size_t size, unsigned seed) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        data[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 3)) & 0xFF);
    }
    return data;
}

inline Email baseEmail() {
    Email email;
    email.sender = EmailAddress("Zo\xC3\xAB Sender", "zoe@example.org");
    email.recipients = {EmailAddress("Bob \"B\" Smith", "bob@example.org"),
                        EmailAddress(std::nullopt, "c@example.net")};
    email.ccRecipients = {EmailAddress("\xE5\xB1\xB1\xE7\x94\xB0\xE5\xA4\xAA\xE9\x83\x8E", "yamada@example.jp")};
    email.bccRecipients = {EmailAddress("Hidden", "hidden@example.org")};
    email.subject = "Quarterly r\xC3\xA9sum\xC3\xA9 \xE2\x80\x94 please review before Friday, thanks\r\nand more";
    email.textBody = "Hello,\n\nSee the figures = good. Line with trailing space \nCaf\xC3\xA9 \xE2\x82\xAC 5\n";
    return email;
}

inline std::vector<Sample> layouts() {
    std::vector<Sample> samples;
    samples.push_back({"plain", baseEmail()});

    auto alternative = baseEmail();
    alternative.htmlBody = "<html><body><p>Hello <b>Caf\xC3\xA9</b></p></body></html>";
    samples.push_back({"alternative", alternative});

    auto related = alternative;
    related.htmlBody = "<p><img src=\"cid:logo@example.org\"></p>";
    related.attachments = std::vector<Attachment>{
        {"logo.png", "image/png", binaryData(300, 1), "logo@example.org", true},
        {"pixel.gif", "image/gif", binaryData(5, 2), std::nullopt, true},
    };
    samples.push_back({"related", related});

    auto mixed = baseEmail();
    mixed.attachments = std::vector<Attachment>{
        {"Bericht \"final\" \xC3\xA9t\xC3\xA9.pdf", "application/pdf", binaryData(5000, 3), std::nullopt, false},
        {"inline-ignored.png", "image/png", binaryData(10, 4), "ignored@example.org", true},
        {"empty.txt", "text/plain", "", std::nullopt, false},
    };
    samples.push_back({"mixed", mixed});

    auto mixedAlternative = alternative;
    mixedAlternative.attachments = std::vector<Attachment>{
        {"data.bin", "application/octet-stream", binaryData(77, 5), std::nullopt, false},
    };
    samples.push_back({"mixed-alternative", mixedAlternative});

    auto mixedRelated = related;
    mixedRelated.attachments->push_back({"notes.txt", "text/plain", "plain notes\r\n", std::nullopt, false});
    samples.push_back({"mixed-related", mixedRelated});

    // The wrappers of signed and encrypted messages: the writer carries the
    // signature and the encrypted payload as parts of their own.
    auto signedMessage = baseEmail();
    signedMessage.attachments = std::vector<Attachment>{
        {"signature.asc", "application/pgp-signature",
         "-----BEGIN PGP SIGNATURE-----\n\nabc\n-----END PGP SIGNATURE-----\n", std::nullopt, false},
    };
    samples.push_back({"signed", signedMessage});

    auto encrypted = baseEmail();
    encrypted.textBody = "This is an OpenPGP/MIME encrypted message.";
    encrypted.attachments = std::vector<Attachment>{
        {"version.asc", "application/pgp-encrypted", "Version: 1\n", std::nullopt, false},
        {"encrypted.asc", "application/octet-stream", "-----BEGIN PGP MESSAGE-----\n\nxyz\n-----END PGP MESSAGE-----\n",
         std::nullopt, false},
    };
    samples.push_back({"encrypted", encrypted});
    return samples;
}

} // namespace ostrel::mime::samples
