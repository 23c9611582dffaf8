#include "varek/foundation/MainExecutor.h"

#include <mutex>
#include <stdexcept>

namespace varek::foundation {

namespace {
std::mutex installedMutex;
std::optional<asio::any_io_executor> installed;
} // namespace

asio::any_io_executor MainExecutor::get() {
    std::lock_guard lock(installedMutex);
    if (!installed) {
        throw std::logic_error("No main executor is installed.");
    }
    return *installed;
}

bool MainExecutor::isInstalled() {
    std::lock_guard lock(installedMutex);
    return installed.has_value();
}

void MainExecutor::install(asio::any_io_executor executor) {
    std::lock_guard lock(installedMutex);
    installed = std::move(executor);
}

void MainExecutor::uninstall() {
    std::lock_guard lock(installedMutex);
    installed.reset();
}

void MainExecutor::post(std::function<void()> function) { asio::post(get(), std::move(function)); }

HeadlessMainExecutor::HeadlessMainExecutor() {
    std::lock_guard lock(installedMutex);
    previous_ = installed;
    installed = context_.get_executor();
}

HeadlessMainExecutor::~HeadlessMainExecutor() {
    std::lock_guard lock(installedMutex);
    installed = previous_;
}

bool HeadlessMainExecutor::runUntil(const std::function<bool()>& done, std::chrono::steady_clock::duration timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Work from other threads may be on its way; keep the context waiting
    // for it instead of returning at once and spinning.
    auto keepWaiting = asio::make_work_guard(context_);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        context_.restart();
        context_.run_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace varek::foundation
