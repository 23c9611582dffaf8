#pragma once

#include "ostrel/imap/CommandHandler.h"
#include "ostrel/imap/ResponseParser.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::imap::testing {

// The outcome of a handler as text: render(result), or "ERROR " and the
// error's text, or "UNFINISHED" when the transcript never ended the command.
template <class Handler>
std::string outcomeOf(Handler& handler, const std::function<std::string(typename Handler::ResultType&)>& render) {
    if (!handler.isResolved()) return "UNFINISHED";
    try {
        auto result = handler.takeResult();
        return render(result);
    } catch (const std::exception& error) {
        return std::string("ERROR ") + error.what();
    }
}

// Runs a fresh handler over a server transcript fed through a real parser
// in the pieces given by `cuts`, passing every response until the handler
// reports the command finished.
template <class Handler>
std::string runInPieces(std::string_view transcript, const std::vector<std::size_t>& cuts,
                        const std::function<std::unique_ptr<Handler>()>& make,
                        const std::function<std::string(typename Handler::ResultType&)>& render) {
    auto handler = make();
    ResponseParser parser;
    std::size_t at = 0;
    bool finished = false;
    for (std::size_t i = 0; i <= cuts.size() && !finished; ++i) {
        std::size_t end = i < cuts.size() ? cuts[i] : transcript.size();
        parser.feed(transcript.substr(at, end - at));
        at = end;
        while (!finished) {
            auto response = parser.next();
            if (!response) break;
            finished = handler->handle(*response);
        }
    }
    return outcomeOf(*handler, render);
}

// The outcome of the whole transcript, after checking that feeding it split
// at every point, and byte by byte, gives the same.
template <class Handler>
std::string runAtEverySplit(std::string_view transcript, const std::function<std::unique_ptr<Handler>()>& make,
                            const std::function<std::string(typename Handler::ResultType&)>& render) {
    auto whole = runInPieces<Handler>(transcript, {}, make, render);
    for (std::size_t cut = 1; cut < transcript.size(); ++cut) {
        auto split = runInPieces<Handler>(transcript, {cut}, make, render);
        EXPECT_EQ(split, whole) << "split at " << cut;
        if (split != whole) break;
    }
    std::vector<std::size_t> everyByte;
    for (std::size_t cut = 1; cut < transcript.size(); ++cut) everyByte.push_back(cut);
    EXPECT_EQ(runInPieces<Handler>(transcript, everyByte, make, render), whole) << "byte by byte";
    return whole;
}

} // namespace ostrel::imap::testing
