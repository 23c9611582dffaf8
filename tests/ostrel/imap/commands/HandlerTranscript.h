#pragma once

#include "ostrel/imap/codec/ResponseParser.h"
#include "ostrel/imap/commands/CommandHandler.h"

#include <gtest/gtest.h>

#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::imap::testing {

// Feeds a server transcript through a real parser into `handler`, in the
// pieces given by `cuts`, as the session does: nothing more once the
// handler reports itself finished. Answers whether it did.
inline bool feedInPieces(IMAPCommandHandler& handler, std::string_view transcript,
                         const std::vector<std::size_t>& cuts) {
    ResponseParser parser;
    std::size_t at = 0;
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
        std::size_t end = i < cuts.size() ? cuts[i] : transcript.size();
        parser.feed(transcript.substr(at, end - at));
        at = end;
        while (auto response = parser.next()) {
            if (handler.handle(*response)) return true;
        }
    }
    return false;
}

// Runs `check(handler, finished)` on a fresh handler from `make()` fed the
// transcript whole, split at every point and byte by byte; stops at the
// first way that fails.
template <class Make, class Check>
void feedAtEverySplit(std::string_view transcript, Make make, Check check) {
    std::vector<std::vector<std::size_t>> ways{{}};
    for (std::size_t cut = 1; cut < transcript.size(); ++cut)
        ways.push_back({cut});
    std::vector<std::size_t> everyByte(transcript.size() > 1 ? transcript.size() - 1 : 0);
    std::iota(everyByte.begin(), everyByte.end(), std::size_t{1});
    ways.push_back(everyByte);
    for (const auto& cuts : ways) {
        auto handler = make();
        bool finished = feedInPieces(*handler, transcript, cuts);
        SCOPED_TRACE(cuts.size() == 1 ? "split at " + std::to_string(cuts[0])
                                      : (cuts.empty() ? std::string("whole") : std::string("byte by byte")));
        check(*handler, finished);
        if (::testing::Test::HasFailure()) return;
    }
}

// The text of the error a resolved handler failed with; "" on success.
template <class Handler>
std::string failure(Handler& handler) {
    if (!handler.isResolved()) return "<unresolved>";
    try {
        handler.takeResult();
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

inline std::string corpusFile(const std::string& name) {
    std::ifstream in(std::string(VAREK_SOURCE_DIR) + "/tests/ostrel/imap/corpus/" + name, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// The recording from its start up to (not including) `marker`, or from
// `marker` on.
inline std::string corpusBefore(const std::string& name, std::string_view marker) {
    auto text = corpusFile(name);
    return text.substr(0, text.find(marker));
}
inline std::string corpusFrom(const std::string& name, std::string_view marker) {
    auto text = corpusFile(name);
    return text.substr(text.find(marker));
}

} // namespace ostrel::imap::testing
