#pragma once

// Running IMAPServer sessions in tests: an io_context driven on the test's
// thread until the operation under test ends, with a deadline so that a hung
// session fails the test instead of stalling the suite.

#include "ostrel/imap/session/IMAPServer.h"

#include "support/FailureOf.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

namespace varek::integration {

inline std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs `work` on `executor` (a session's strand) and returns its value or
// rethrows its failure.
template <class T>
T drive(boost::asio::io_context& io, boost::asio::any_io_executor executor, boost::asio::awaitable<T> work,
        std::chrono::seconds deadline = std::chrono::seconds(60)) {
    std::exception_ptr failure;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    bool finished = false;
    if constexpr (std::is_void_v<T>) {
        boost::asio::co_spawn(executor, std::move(work), [&](std::exception_ptr error) {
            failure = error;
            result.emplace(true);
            finished = true;
        });
    } else {
        boost::asio::co_spawn(executor, std::move(work), [&](std::exception_ptr error, T value) {
            failure = error;
            if (!error) result.emplace(std::move(value));
            finished = true;
        });
    }
    const auto until = std::chrono::steady_clock::now() + deadline;
    io.restart();
    while (!finished && std::chrono::steady_clock::now() < until)
        io.run_one_until(until);
    if (!finished) throw std::runtime_error("the session operation did not end in time");
    if (failure) std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// The failure of `work` as an exception of type E; fails the test otherwise.
template <class E, class T>
std::optional<E> failureOf(boost::asio::io_context& io, boost::asio::any_io_executor executor,
                           boost::asio::awaitable<T> work) {
    return varek::testing::failureAs<E>([&] { drive(io, executor, std::move(work)); });
}

} // namespace varek::integration
