#include "varek/platform/LaunchEnvironment.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace varek::platform {

namespace {

std::mutex& argumentsLock() {
    static std::mutex lock;
    return lock;
}

std::vector<std::string>& processArguments() {
    static std::vector<std::string> arguments;
    return arguments;
}

} // namespace

LaunchEnvironment LaunchEnvironment::current() {
    LaunchEnvironment environment;
    {
        const std::lock_guard guard(argumentsLock());
        environment.arguments = processArguments();
    }
    environment.hasVariable = [](const char* name) { return std::getenv(name) != nullptr; };
    return environment;
}

void LaunchEnvironment::setProcessArguments(std::vector<std::string> arguments) {
    const std::lock_guard guard(argumentsLock());
    processArguments() = std::move(arguments);
}

bool LaunchEnvironment::hasArgument(const std::string& argument) const {
    return std::find(arguments.begin(), arguments.end(), argument) != arguments.end();
}

bool isRunningInPreview(const LaunchEnvironment& environment) {
    return environment.hasVariable && (environment.hasVariable(LaunchEnvironment::previewVariable) ||
                                       environment.hasVariable(LaunchEnvironment::playgroundVariable));
}

bool isRunningUnitTests(const LaunchEnvironment& environment) {
    return environment.hasVariable && environment.hasVariable(LaunchEnvironment::unitTestHostVariable);
}

bool isNormalRun(const LaunchEnvironment& environment) {
    return !isRunningInPreview(environment) && !environment.hasArgument(LaunchEnvironment::uiTestingArgument) &&
           !isRunningUnitTests(environment);
}

bool isUITestingDarkModeRequested(const LaunchEnvironment& environment) {
    return environment.hasArgument(LaunchEnvironment::uiTestingArgument) &&
           environment.hasArgument(LaunchEnvironment::uiTestingDarkModeArgument);
}

} // namespace varek::platform
