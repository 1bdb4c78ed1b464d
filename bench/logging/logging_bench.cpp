// Cost of one log call: enabled records go through the record handler into an initialised
// diagnostic log (the file is written on the log's own thread); disabled ones stop at the gate.
// The enabled figure is set against fprintf and fflush of the same stored line to a file in the
// same run, both in the calling thread's CPU time, which the neighbours' load on a shared
// machine disturbs far less than the wall clock; the CPU time of the whole process until the
// text is in the file (the log's writer thread included) is printed beside it.
// Goals: log_enabled_ratio <= 1.5, log_disabled_ns_per_record <= 20.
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

#include <time.h>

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

qint64 cpuNs(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}
qint64 threadCpuNs() { return cpuNs(CLOCK_THREAD_CPUTIME_ID); }
qint64 processCpuNs() { return cpuNs(CLOCK_PROCESS_CPUTIME_ID); }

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
    const qint64 enabledProcessStart = processCpuNs();
    const qint64 enabledThreadStart = threadCpuNs();
    for (int i = 0; i < enabledCount; ++i)
        logger.info([i] { return QStringLiteral("Processed chunk %1").arg(i); }, {{"chunk", i}, {"ok", true}});
    const qint64 enabledNs = timer.nsecsElapsed();
    const qint64 enabledCpuNs = threadCpuNs() - enabledThreadStart;
    wait(log.flushWrites());
    const qint64 enabledProcessNs = processCpuNs() - enabledProcessStart;

    int produced = 0;
    timer.restart();
    for (int i = 0; i < disabledCount; ++i)
        logger.trace([&produced] { ++produced; return QStringLiteral("never"); });
    const qint64 disabledNs = timer.nsecsElapsed();

    // the line the log stores for such a record, written and flushed straight to a file
    const QByteArray baselinePath = dir.filePath(QStringLiteral("baseline.log")).toLocal8Bit();
    std::FILE *baseline = std::fopen(baselinePath.constData(), "w");
    if (!baseline) {
        std::fprintf(stderr, "could not open the baseline file\n");
        return 1;
    }
    timer.restart();
    const qint64 baselineCpuStart = threadCpuNs();
    for (int i = 0; i < enabledCount; ++i) {
        std::fprintf(baseline,
                     "{\"timestamp\":\"2026-01-01T00:00:00.000000Z\",\"level\":\"info\",\"scope\":\"bench\","
                     "\"message\":\"Processed chunk %d\",\"fields\":{\"chunk\":%d,\"ok\":true}}\n",
                     i, i);
        std::fflush(baseline);
    }
    const qint64 baselineNs = std::max<qint64>(1, timer.nsecsElapsed());
    const qint64 baselineCpuNs = std::max<qint64>(1, threadCpuNs() - baselineCpuStart);
    std::fclose(baseline);
    std::printf("enabled: %d records in %.1f ms; disabled: %d calls in %.1f ms (producer ran %d times)\n", enabledCount,
                enabledNs / 1e6, disabledCount, disabledNs / 1e6, produced);
    // the wall clock, which the machine's load moves, and every thread's CPU time
    std::printf("log_enabled_wall_ns_per_record=%lld log_enabled_baseline_wall_ns_per_record=%lld log_enabled_wall_ratio=%.2f "
                "log_enabled_process_cpu_ns_per_record=%lld\n",
                static_cast<long long>(enabledNs / enabledCount), static_cast<long long>(baselineNs / enabledCount),
                double(enabledNs) / double(baselineNs), static_cast<long long>(enabledProcessNs / enabledCount));
    std::printf("log_enabled_ns_per_record=%lld log_disabled_ns_per_record=%.2f log_enabled_baseline_ns_per_record=%lld "
                "log_enabled_ratio=%.2f\n",
                static_cast<long long>(enabledCpuNs / enabledCount), static_cast<double>(disabledNs) / disabledCount,
                static_cast<long long>(baselineCpuNs / enabledCount), double(enabledCpuNs) / double(baselineCpuNs));
    uninstallAppLogging();
    return 0;
}
