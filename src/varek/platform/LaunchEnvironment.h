#pragma once
// What the process was started as: a preview host, a UI-test run or a
// unit-test host all get an in-memory store, so that no test or preview ever
// touches the user's mail.

#include <functional>
#include <string>
#include <vector>

namespace varek::platform {

struct LaunchEnvironment {
    static constexpr const char* previewVariable = "VAREK_RUNNING_FOR_PREVIEWS";
    static constexpr const char* playgroundVariable = "VAREK_RUNNING_FOR_PLAYGROUNDS";
    static constexpr const char* unitTestHostVariable = "VAREK_UNIT_TEST_HOST";
    static constexpr const char* uiTestingArgument = "--ui-testing";
    static constexpr const char* uiTestingDarkModeArgument = "--ui-testing-dark-mode";

    std::vector<std::string> arguments;
    // Whether a variable is set at all (an empty value counts).
    std::function<bool(const char*)> hasVariable;

    // The process's own: its arguments as handed to setProcessArguments, and
    // its environment.
    static LaunchEnvironment current();
    static void setProcessArguments(std::vector<std::string> arguments);

    bool hasArgument(const std::string& argument) const;
};

bool isRunningInPreview(const LaunchEnvironment& environment = LaunchEnvironment::current());
bool isRunningUnitTests(const LaunchEnvironment& environment = LaunchEnvironment::current());
bool isUITestingDarkModeRequested(const LaunchEnvironment& environment = LaunchEnvironment::current());
// Not a preview, a UI-test run or a unit-test host: a run that may reach the
// user's mail and desktop.
bool isNormalRun(const LaunchEnvironment& environment = LaunchEnvironment::current());

} // namespace varek::platform
