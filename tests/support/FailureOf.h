#pragma once
// The error a piece of work is expected to end with, as the type the test
// names; any other end fails the test.

#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <utility>

namespace varek::testing {

// The failure of `run()` as E; fails the test when it succeeds or ends with
// another error.
template <typename E, typename Run>
std::optional<E> failureAs(Run&& run) {
    try {
        std::forward<Run>(run)();
    } catch (const E& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "unexpected failure: " << other.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "the operation succeeded";
    return std::nullopt;
}

} // namespace varek::testing
