/*
 * Deletes abandoned video partials below a storage root's "sessions" folder and removes an old
 * telemetry cache folder on the way. scheduleAfterStartup arms one timer; its callback starts
 * runSweep, which clears the cache on a worker, awaits sweepStaleVideoPartials and logs the
 * counts. The walk itself is synchronous: sweepStaleVideoPartialsAt picks files by name and kind,
 * and sweepOneStalePartial decides on each, both adding to one result. A running sweep holds the
 * owner's State only weakly, so destroying the owner silences the callback but does not stop the
 * sweep.
 */
#include "apps/desktop/features/sessions/stale_video_partial_cleanup.h"

#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/logging/worker_log_capture.h"
#include "quintrel_core/platform/observability/app_observability.h"
#include "quintrel_core/platform/run_on_worker.h"
#include "quintrel_core/platform/timer_service.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

namespace quintrel {

namespace fs = std::filesystem;

namespace {

AppLogger &stalePartialLog() { return AppLog::of("desktop.session_storage"); }

QString stalePartialErrorText(int errnoValue)
{
    return errnoValue ? QString::fromStdString(std::generic_category().message(errnoValue)) : QString();
}

// Joins seconds and nanoseconds into the microseconds that nowUtcUs is given in: 5 s and 1,999 ns
// become 5,000,001. The cast comes first so that the multiplication runs in 64 bits.
qint64 stalePartialModifiedUs(const struct stat &status)
{
    return static_cast<qint64>(status.st_mtim.tv_sec) * 1'000'000 + status.st_mtim.tv_nsec / 1000;
}

// Each call adds one to candidateFiles and one to exactly one of skippedFiles, failedFiles or
// deletedFiles. A new early return must keep that sum.
void sweepOneStalePartial(const fs::path &path, qint64 nowUtcUs, SessionStorageCleanupResult &result)
{
    ++result.candidateFiles;
    struct stat first { };
    // lstat describes a link itself, not its target, so a link fails the regular-file test. A file
    // that vanished since it was listed is skipped here too, without a log line.
    if (::lstat(path.c_str(), &first) != 0 || !S_ISREG(first.st_mode)) {
        ++result.skippedFiles;
        return;
    }
    if (!isStaleVideoPartial(stalePartialModifiedUs(first), nowUtcUs)) {
        ++result.skippedFiles;
        return;
    }
    const qint64 size = first.st_size;
    // Looked at again just before removing: an import may have resumed writing meanwhile.
    struct stat second { };
    if (::lstat(path.c_str(), &second) != 0) {
        stalePartialLog().warning(
            "Could not remove a stale video partial.", Json {{"error", stalePartialErrorText(errno)}});
        ++result.failedFiles;
        return;
    }
    // Both looks use the same nowUtcUs, so only a newer modification time or a changed file kind
    // can turn the answer here.
    if (!S_ISREG(second.st_mode) || !isStaleVideoPartial(stalePartialModifiedUs(second), nowUtcUs)) {
        ++result.skippedFiles;
        return;
    }
    if (::unlink(path.c_str()) != 0) {
        stalePartialLog().warning(
            "Could not remove a stale video partial.", Json {{"error", stalePartialErrorText(errno)}});
        ++result.failedFiles;
        return;
    }
    ++result.deletedFiles;
    result.reclaimedBytes += size;
}

} // namespace

SessionStorageCleanupResult sweepStaleVideoPartialsAt(const QString &storageRoot, qint64 nowUtcUs)
{
    SessionStorageCleanupResult result;
    const fs::path sessions = fs::path(QFile::encodeName(storageRoot).toStdString()) / "sessions";
    std::error_code error;
    // A missing folder and one that cannot be examined both end here, with nothing counted and
    // nothing logged.
    if (!fs::is_directory(sessions, error))
        return result;
    // Links are not followed: a linked folder could lead to the user's own files.
    fs::recursive_directory_iterator it(sessions, fs::directory_options::none, error);
    const fs::recursive_directory_iterator end;
    // A failure to open or advance sets error and ends the whole walk, since permission errors are
    // not among the skipped ones; the counts gathered so far are still returned.
    while (!error && it != end) {
        const fs::directory_entry &entry = *it;
        const QString name = QFile::decodeName(QByteArray::fromStdString(entry.path().filename().native()));
        if (isSupportedSessionVideoPartialPath(name)) {
            std::error_code statusError;
            // The link's own status is asked for, so links, and folders that happen to have a
            // partial's name, are passed over without being counted.
            const fs::file_status status = entry.symlink_status(statusError);
            if (statusError) {
                ++result.candidateFiles;
                ++result.skippedFiles;
            } else if (fs::is_regular_file(status)) {
                sweepOneStalePartial(entry.path(), nowUtcUs, result);
            }
        }
        // The overload with an error code is used because the plain ++ throws on a file-system
        // error.
        it.increment(error);
    }
    if (error) {
        stalePartialLog().warning(
            "Stopped scanning for stale video partials.", Json {{"error", QString::fromStdString(error.message())}});
    }
    return result;
}

QCoro::Task<SessionStorageCleanupResult> sweepStaleVideoPartials(QString storageRoot, const Clock &clock)
{
    // Read before the worker starts, so the clock is not touched from another thread and a file's
    // age is measured from the call, not from when the worker gets to it.
    const qint64 nowUtcUs = clock.nowUtcUs();
    auto job = [storageRoot, nowUtcUs] {
        return captureAppLogLines([&] { return sweepStaleVideoPartialsAt(storageRoot, nowUtcUs); });
    };
    auto [lines, result] = co_await runOnWorker(std::move(job));
    replayAppLogLines(lines);
    co_return result;
}

struct StaleVideoPartialCleanup::State {
    QString storageRoot;
    std::function<void(const SessionStorageCleanupResult &)> onFinished;
};

StaleVideoPartialCleanup::StaleVideoPartialCleanup(QString storageRoot, const Clock &clock, TimerService &timers)
    : m_state(std::make_shared<State>(State {std::move(storageRoot), {}}))
    , m_clock(clock)
    , m_timers(timers)
{
}

StaleVideoPartialCleanup::~StaleVideoPartialCleanup() = default;

void StaleVideoPartialCleanup::setOnFinishedForTesting(std::function<void(const SessionStorageCleanupResult &)> onFinished)
{
    m_state->onFinished = std::move(onFinished);
}

void StaleVideoPartialCleanup::scheduleAfterStartup()
{
    // The flag is not reset anywhere, so one object arms at most one timer.
    if (m_scheduled)
        return;
    m_scheduled = true;
    stalePartialLog().info("Scheduled stale partial cleanup in 30s.");
    std::weak_ptr<State> weak = m_state;
    const Clock *clock = &m_clock;
    // The callback captures no this: a State that can no longer be locked means the owner is gone.
    // The clock is a plain pointer and has to live until the sweep has read it.
    m_timer = m_timers.singleShot(kStartupDelayMs, [weak, clock] {
        const auto state = weak.lock();
        if (!state)
            return;
        // Nobody awaits the sweep; the coroutine frees itself when it ends.
        runSweep(weak, state->storageRoot, *clock);
    });
}

namespace {

// Empty when the folder is gone (or never was), else why it could not be removed.
std::optional<std::error_code> removeLegacyTelemetryCache(const fs::path &folder)
{
    std::error_code error;
    fs::remove_all(folder, error);
    if (error)
        return error;
    return std::nullopt;
}

} // namespace

QCoro::Task<> StaleVideoPartialCleanup::runSweep(std::weak_ptr<State> weak, QString storageRoot, const Clock &clock)
{
    // The cache of versions before the session mirror; nothing reads it any more.
    const QString legacyCache = QDir(storageRoot).filePath(QLatin1String(kLegacyTelemetryCacheFolder));
    // Without this test every start would log a removal, because remove_all reports no error for a
    // folder that does not exist.
    if (QFileInfo(legacyCache).isDir()) {
        const fs::path folder(QFile::encodeName(legacyCache).toStdString());
        auto removal = [folder] { return removeLegacyTelemetryCache(folder); };
        const std::optional<std::error_code> failure = co_await runOnWorker(std::move(removal));
        if (!failure) {
            stalePartialLog().info("Removed the pre-mirror telemetry cache.");
        } else {
            // The failure came back as a value, so it is wrapped in an exception only for the
            // report, and the sweep below still runs.
            AppObservability::recordNonFatal(ErrorInfo::make(std::system_error(*failure)), QString(),
                QStringLiteral("legacy_telemetry_cache_removal_failed"), QStringLiteral("desktop.session_storage"));
        }
    }
    SessionStorageCleanupResult result;
    try {
        result = co_await sweepStaleVideoPartials(std::move(storageRoot), clock);
    } catch (...) {
        AppObservability::recordNonFatal(ErrorInfo::current(), QString(),
            QStringLiteral("session_storage_partial_cleanup_failed"), QStringLiteral("desktop.session_storage"));
        // After a failed sweep there are no counts, so neither the closing log line nor the
        // callback follows.
        co_return;
    }
    stalePartialLog().info("Completed stale partial cleanup.",
        Json {{"candidate_files", result.candidateFiles}, {"deleted_files", result.deletedFiles},
            {"skipped_files", result.skippedFiles}, {"failed_files", result.failedFiles},
            {"reclaimed_bytes", result.reclaimedBytes}});
    // Locked only now, because the owner may have been destroyed while the sweep was suspended;
    // the counts have been logged either way.
    if (const auto state = weak.lock(); state && state->onFinished)
        state->onFinished(result);
}

} // namespace quintrel
