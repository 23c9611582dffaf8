#pragma once

#include "HandlerTranscript.h"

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

// The outcome of a fresh handler fed the transcript in the pieces `cuts`.
template <class Handler>
std::string runInPieces(std::string_view transcript, const std::vector<std::size_t>& cuts,
                        const std::function<std::unique_ptr<Handler>()>& make,
                        const std::function<std::string(typename Handler::ResultType&)>& render) {
    auto handler = make();
    feedInPieces(*handler, transcript, cuts);
    return outcomeOf(*handler, render);
}

// The outcome of the whole transcript, after checking that feeding it split
// at every point, and byte by byte, gives the same.
template <class Handler>
std::string runAtEverySplit(std::string_view transcript, const std::function<std::unique_ptr<Handler>()>& make,
                            const std::function<std::string(typename Handler::ResultType&)>& render) {
    auto whole = runInPieces<Handler>(transcript, {}, make, render);
    feedAtEverySplit(transcript, make, [&](Handler& handler, bool) { EXPECT_EQ(outcomeOf(handler, render), whole); });
    return whole;
}

} // namespace ostrel::imap::testing
