// Cost of one log call: enabled records go through the record handler into an initialised
// diagnostic log (the file is written on the log's own thread); disabled ones stop at the gate.
// The enabled figure is set against fprintf and fflush of the same stored line to a file in the
// same run. Goals: log_enabled_ratio <= 1.5, log_disabled_ns_per_record <= 20.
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

#include <algorithm>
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

    // the line the log stores for such a record, written and flushed straight to a file
    const QByteArray baselinePath = dir.filePath(QStringLiteral("baseline.log")).toLocal8Bit();
    std::FILE *baseline = std::fopen(baselinePath.constData(), "w");
    if (!baseline) {
        std::fprintf(stderr, "could not open the baseline file\n");
        return 1;
    }
    timer.restart();
    for (int i = 0; i < enabledCount; ++i) {
        std::fprintf(baseline,
                     "{\"timestamp\":\"2026-01-01T00:00:00.000000Z\",\"level\":\"info\",\"scope\":\"bench\","
                     "\"message\":\"Processed chunk %d\",\"fields\":{\"chunk\":%d,\"ok\":true}}\n",
                     i, i);
        std::fflush(baseline);
    }
    const qint64 baselineNs = std::max<qint64>(1, timer.nsecsElapsed());
    std::fclose(baseline);
    std::printf("enabled: %d records in %.1f ms; disabled: %d calls in %.1f ms (producer ran %d times)\n", enabledCount,
                enabledNs / 1e6, disabledCount, disabledNs / 1e6, produced);
    std::printf("log_enabled_ns_per_record=%lld log_disabled_ns_per_record=%.2f log_enabled_baseline_ns_per_record=%lld "
                "log_enabled_ratio=%.2f\n",
                static_cast<long long>(enabledNs / enabledCount), static_cast<double>(disabledNs) / disabledCount,
                static_cast<long long>(baselineNs / enabledCount), double(enabledNs) / double(baselineNs));
    uninstallAppLogging();
    return 0;
}
