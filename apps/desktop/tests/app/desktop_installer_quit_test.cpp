#include "apps/desktop/app/desktop_installer_quit.h"

#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// The member keeps running work: nothing is released and the program goes on. Agreed: the
// program is released, the log says why it ends and reaches its file, then the process ends.
TEST(DesktopInstallerQuit, EndsOnlyWhenTheMemberAgreesAndAfterTheRelease)
{
    for (const bool agreed : {false, true}) {
        SCOPED_TRACE(agreed);
        testing::LoggingTestScope logs;
        QStringList steps;
        DesktopInstallerQuitSteps fake;
        fake.confirm = [&]() -> QCoro::Task<bool> {
            steps << "confirm";
            co_return agreed;
        };
        fake.prepare = [&] { steps << "prepare"; };
        fake.release = [&]() -> QCoro::Task<> {
            steps << "release";
            co_return;
        };
        fake.flushLog = [&]() -> QCoro::Task<> {
            const auto entries = logs.entries();
            steps << "flush:" + (entries.empty() ? QString() : entries.back().message);
            co_return;
        };
        fake.end = [&] { steps << "end"; };
        testing::runTask(quitDesktopForInstaller(fake));
        if (agreed) {
            EXPECT_EQ(steps, (QStringList {"confirm", "prepare", "release", "flush:Ending the app for the update installer.", "end"}));
        } else {
            EXPECT_EQ(steps, QStringList {"confirm"});
            const auto entries = logs.entries();
            ASSERT_FALSE(entries.empty());
            EXPECT_EQ(entries.back().message, "Update install put off: work is running and the member kept it.");
            EXPECT_EQ(entries.back().scope, "updater");
        }
    }
}

} // namespace
} // namespace quintrel
