// Cost of one log call: enabled records go through the record handler into an initialised
// diagnostic log (the file is written on the log's own thread); disabled ones stop at the gate.
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/logging/diagnostic_log.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QCoro/QCoroTask>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTemporaryDir>

#include <cstdio>

using namespace quintrel;

namespace {

template <typename T>
void wait(QCoro::Task<T> task)
{
    bool done = false;
    auto driver = [&](QCoro::Task<T> t) -> QCoro::Task<> {
        co_await t;
        done = true;
    };
    auto running = driver(std::move(task));
    while (!done)
        quintrel::testing::waitForEvents(10);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    SystemClock clock;
    FakePreferencesStore prefs;
    DiagnosticLog log(clock);
    DiagnosticLog::ScopedInstance current(log);
    installAppLogging();
    wait(log.initialize(dir.path(), &prefs));

    auto &logger = AppLog::of("bench");
    constexpr int enabledCount = 100'000;
    constexpr int disabledCount = 1'000'000;

    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < enabledCount; ++i)
        logger.info([i] { return QStringLiteral("Processed chunk %1").arg(i); }, {{"chunk", i}, {"ok", true}});
    const qint64 enabledNs = timer.nsecsElapsed();

    int produced = 0;
    timer.restart();
    for (int i = 0; i < disabledCount; ++i)
        logger.trace([&produced] { ++produced; return QStringLiteral("never"); });
    const qint64 disabledNs = timer.nsecsElapsed();

    wait(log.flushWrites());
    std::printf("enabled: %d records in %.1f ms; disabled: %d calls in %.1f ms (producer ran %d times)\n", enabledCount,
                enabledNs / 1e6, disabledCount, disabledNs / 1e6, produced);
    std::printf("log_enabled_ns_per_record=%lld log_disabled_ns_per_record=%.2f\n",
                static_cast<long long>(enabledNs / enabledCount), static_cast<double>(disabledNs) / disabledCount);
    uninstallAppLogging();
    return 0;
}
