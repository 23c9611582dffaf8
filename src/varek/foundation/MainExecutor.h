#pragma once

#include "varek/foundation/Async.h"

#include <chrono>
#include <functional>
#include <optional>

namespace varek::foundation {

// The main thread's executor. In the application it posts into the Qt event
// loop (the ui layer installs that executor); headless and in tests it is an
// io_context that the caller runs (HeadlessMainExecutor). Code that must run
// on the main thread reaches it only through here.
class MainExecutor {
public:
    // The installed executor. Throws std::logic_error when none is installed.
    static asio::any_io_executor get();
    static bool isInstalled();
    static void install(asio::any_io_executor executor);
    static void uninstall();

    static void post(std::function<void()> function);
};

// A main executor on an io_context, installed for the lifetime of the object.
class HeadlessMainExecutor {
public:
    HeadlessMainExecutor();
    ~HeadlessMainExecutor();
    HeadlessMainExecutor(const HeadlessMainExecutor&) = delete;
    HeadlessMainExecutor& operator=(const HeadlessMainExecutor&) = delete;

    asio::io_context& context() { return context_; }
    asio::any_io_executor executor() { return context_.get_executor(); }

    // Runs handlers on the calling thread until `done` holds or `timeout`
    // passes; returns whether `done` held. The calling thread is the main
    // thread meanwhile.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::steady_clock::duration timeout = std::chrono::seconds(30));

private:
    asio::io_context context_;
    std::optional<asio::any_io_executor> previous_;
};

} // namespace varek::foundation
