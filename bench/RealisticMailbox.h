#pragma once
// Messages shaped like a real mailbox, for the sync benchmarks: threads
// whose replies carry In-Reply-To and a growing References chain,
// multipart/alternative bodies and multipart/mixed ones with base64
// attachments, encoded words in names and subjects, and the long folded
// trace and signature headers real mail carries. 15–20 KB a message on
// average. The same index always gives the same message, so every side of
// a benchmark sees the same mailbox.
#include <cstdint>
#include <string>
#include <vector>

namespace varek::bench {

class RealisticMailbox {
public:
    // The message with this 1-based position in the mailbox.
    static std::string message(int index) {
        Random random(std::uint64_t(index) * 0x9E3779B97F4A7C15ull + 1);
        const int thread = threadOf(index);
        const int position = index - threadStart(thread); // 0 opens the thread
        const int sender = int(random.below(211));
        const bool encodedName = sender % 5 == 0;
        std::string text;
        text.reserve(24 * 1024);
        for (int hop = 0; hop < 3 + int(random.below(3)); ++hop) {
            text += "Received: from relay" + std::to_string(hop + 1) + ".example.net (relay" + std::to_string(hop + 1) +
                    ".example.net [192.0.2." + std::to_string(1 + random.below(250)) +
                    "])\r\n\tby mx.varek.test (Postfix) with ESMTPS id " + token(random, 12) +
                    "\r\n\tfor <alice@varek.test>; Thu, 17 Dec 2026 0" + std::to_string(hop) + ":1" +
                    std::to_string(hop) + ":00 +0000 (UTC)\r\n";
        }
        text += "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.net; s=mail2026;\r\n"
                "\th=from:to:subject:date:message-id:in-reply-to:references:mime-version:content-type;\r\n"
                "\tbh=" +
                token(random, 44) + ";\r\n\tb=" + token(random, 70) + "\r\n\t " + token(random, 70) + "\r\n\t " +
                token(random, 70) + "\r\n\t " + token(random, 50) + "\r\n";
        text +=
            "From: " + (encodedName ? "=?UTF-8?B?SsO8cmdlbiBNw7xsbGVy?= " : "Sender " + std::to_string(sender) + " ") +
            "<sender" + std::to_string(sender) + "@example.net>\r\n";
        text += "To: Alice <alice@varek.test>";
        for (int cc = 0; cc < int(random.below(4)); ++cc)
            text += ",\r\n Colleague " + std::to_string(cc) + " <colleague" + std::to_string(cc) + "@varek.test>";
        text += "\r\n";
        if (random.below(3) == 0) text += "Cc: =?ISO-8859-1?Q?Fran=E7oise_Dupr=E9?= <francoise@example.org>\r\n";
        text += "Subject: " + std::string(position > 0 ? "Re: " : "") + subjectOf(thread) + "\r\n";
        text += "Date: " + dateOf(index) + "\r\n";
        text += "Message-ID: " + messageIdOf(index) + "\r\n";
        if (position > 0) {
            const int parent = threadStart(thread) + position - 1;
            text += "In-Reply-To: " + messageIdOf(parent) + "\r\nReferences:";
            for (int ancestor = threadStart(thread); ancestor <= parent; ++ancestor)
                text += (ancestor == threadStart(thread) ? " " : "\r\n ") + messageIdOf(ancestor);
            text += "\r\n";
        }
        text += "List-Unsubscribe: <https://lists.example.net/unsubscribe/" + token(random, 40) +
                ">,\r\n <mailto:leave-" + token(random, 24) + "@lists.example.net>\r\n";
        text += "X-Mailer: Bench Mailer 4.2\r\nMIME-Version: 1.0\r\n";

        const auto kind = random.below(10);
        const std::string outer = "outer-" + token(random, 16);
        const std::string inner = "inner-" + token(random, 16);
        if (kind < 1) {
            text += "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
            text += prose(random, 10 * 1024);
            return text;
        }
        if (kind < 6) {
            text += "Content-Type: multipart/alternative; boundary=\"" + inner + "\"\r\n\r\n";
            text += alternative(random, inner, 6 * 1024);
            return text;
        }
        text += "Content-Type: multipart/mixed; boundary=\"" + outer + "\"\r\n\r\n--" + outer + "\r\n";
        text += "Content-Type: multipart/alternative; boundary=\"" + inner + "\"\r\n\r\n";
        text += alternative(random, inner, 3 * 1024);
        for (int attachment = 0; attachment < 1 + int(random.below(2)); ++attachment) {
            text += "\r\n--" + outer + "\r\nContent-Type: application/pdf; name=\"report-" +
                    std::to_string(attachment) + ".pdf\"\r\nContent-Disposition: attachment; filename=\"report-" +
                    std::to_string(attachment) + ".pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
            text += base64Lines(random, 4 * 1024 + int(random.below(12 * 1024)));
        }
        text += "\r\n--" + outer + "--\r\n";
        return text;
    }

private:
    // splitmix64: cheap, and the same sequence everywhere.
    struct Random {
        explicit Random(std::uint64_t seed) : state(seed) {}
        std::uint64_t next() {
            std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            return z ^ (z >> 31);
        }
        std::uint64_t below(std::uint64_t bound) { return next() % bound; }
        std::uint64_t state;
    };

    // Threads of 1 to 8 messages, in a fixed pattern.
    static int threadLength(int thread) { return 1 + (thread * 7 + thread / 3) % 8; }
    static constexpr int patternThreads = 64;
    static int patternSpan() {
        int span = 0;
        for (int thread = 0; thread < patternThreads; ++thread)
            span += threadLength(thread);
        return span;
    }
    static int threadOf(int index) {
        static const int span = patternSpan();
        const int zeroBased = index - 1;
        int thread = (zeroBased / span) * patternThreads;
        for (int rest = zeroBased % span; rest >= threadLength(thread % patternThreads); ++thread)
            rest -= threadLength(thread % patternThreads);
        return thread;
    }
    static int threadStart(int thread) {
        static const int span = patternSpan();
        int start = 1 + (thread / patternThreads) * span;
        for (int earlier = 0; earlier < thread % patternThreads; ++earlier)
            start += threadLength(earlier);
        return start;
    }

    static std::string messageIdOf(int index) {
        return "<" + std::to_string(index) + ".bench-" + std::to_string(index * 2654435761u % 1000003) +
               "@example.net>";
    }

    static std::string subjectOf(int thread) {
        static const std::vector<std::string> subjects = {
            "Quarterly planning for the infrastructure budget and the hiring round of next year",
            "=?UTF-8?Q?R=C3=A9union_du_comit=C3=A9_de_direction?=",
            "Release notes draft",
            "=?UTF-8?B?5Lya6K2w44Gu6K2w5LqL6Yyy?=",
            "Lunch on Friday?",
            "Invoice 2026-12 for the services rendered under the framework agreement",
        };
        return subjects[std::size_t(thread) % subjects.size()] + " #" + std::to_string(thread);
    }

    static std::string dateOf(int index) {
        static const char* const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
        const int day = 1 + index % 28;
        return std::string(days[index % 7]) + ", " + std::to_string(day) + " Nov 2026 " +
               std::to_string(10 + index % 12) + ":" + std::to_string(10 + index % 50) + ":00 +0100";
    }

    static std::string token(Random& random, int length) {
        static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        std::string text(std::size_t(length), 'a');
        for (auto& c : text)
            c = alphabet[random.below(sizeof alphabet - 1)];
        return text;
    }

    static std::string prose(Random& random, int bytes) {
        static const std::vector<std::string> words = {
            "the",     "schedule", "review", "änderung", "we",      "should", "agree", "on",     "budget",
            "numbers", "before",   "the",    "meeting",  "café",    "draft",  "sent",  "later",  "thanks",
            "please",  "see",      "notes",  "attached", "project", "délai",  "fine",  "update", "team",
        };
        std::string text;
        int column = 0;
        while (int(text.size()) < bytes) {
            const auto& word = words[random.below(words.size())];
            text += word;
            column += int(word.size()) + 1;
            if (column > 72) {
                text += "\r\n";
                column = 0;
            } else {
                text += ' ';
            }
        }
        return text + "\r\n";
    }

    static std::string alternative(Random& random, const std::string& boundary, int bytes) {
        const auto plain = prose(random, bytes / 2 + int(random.below(std::uint64_t(bytes))));
        std::string text = "--" + boundary +
                           "\r\nContent-Type: text/plain; charset=utf-8\r\n"
                           "Content-Transfer-Encoding: 8bit\r\n\r\n" +
                           plain + "\r\n--" + boundary +
                           "\r\nContent-Type: text/html; charset=utf-8\r\n"
                           "Content-Transfer-Encoding: 8bit\r\n\r\n<html><body><p>";
        for (const char c : plain)
            text += c == '\n' ? std::string("\n</p><p>") : std::string(1, c);
        return text + "</p></body></html>\r\n--" + boundary + "--\r\n";
    }

    static std::string base64Lines(Random& random, int bytes) {
        static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string text;
        text.reserve(std::size_t(bytes) + std::size_t(bytes) / 38);
        for (int line = 0; line * 76 < bytes; ++line) {
            for (int i = 0; i < 76; ++i)
                text += alphabet[random.below(64)];
            text += "\r\n";
        }
        return text;
    }
};

} // namespace varek::bench
