/*
 * Installs a composition root with the build's capabilities and checks the one log entry that sums
 * up the result. The entry's fields are checked twice, first for the order of their names and then
 * for their values. The logging scope has to exist before the install so that the entry lands in
 * it.
 */
#include "apps/desktop/app/desktop_composition_root.h"

#include "quintrel_core/platform/observability/performance_monitor.h"
#include "quintrel_core/tests/support/logging_test_scope.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using quintrel::testing::LoggingTestScope;

TEST(DesktopCompositionRoot, LogsWhatTheBuildCanDoAndWhatWasInstalled)
{
    LoggingTestScope logging;
    DesktopCompositionRoot localMode {kDesktopCapabilities};
    localMode.install();
    EXPECT_EQ(PerformanceMonitor::recorder(), nullptr);
    // The summary must be the last thing install logs; a later entry would fail the scope and
    // message checks.
    const auto entry = logging.entries().back();
    EXPECT_EQ(entry.scope, "startup");
    EXPECT_EQ(entry.message, "Desktop capabilities resolved.");
    std::vector<std::string> keys;
    for (const auto &[key, value] : entry.fields->items())
        keys.push_back(key);
    EXPECT_EQ(keys,
        (std::vector<std::string> {"callableFunctions", "crashReporting", "socialSignIn", "chaseMapExport",
            "selfUpdate", "installedCallables", "installedObservability", "installedPerformance",
            "installedChasePrerenderer", "nativeVideoExport", "installedVideoExport", "installedUpdater"}));
    // A capability and its installation are separate fields: callableFunctions is true here while
    // installedCallables is false.
    const Json expected {{"callableFunctions", true}, {"crashReporting", false}, {"socialSignIn", false},
        {"chaseMapExport", true}, {"selfUpdate", true}, {"installedCallables", false},
        {"installedObservability", false}, {"installedPerformance", false}, {"installedChasePrerenderer", false},
        {"nativeVideoExport", false}, {"installedVideoExport", false}, {"installedUpdater", false}};
    EXPECT_EQ(*entry.fields, expected);
}

} // namespace
} // namespace quintrel
