/*
 * Runs a bulk export of sessions into one zip and keeps the phase, counters and error that
 * listeners read. The two public entry points differ only in the function they hand on for adding
 * one session: addInterop encodes an interchange file, addArchive packs a full session archive.
 * runExport resets the state, selects the sessions and turns the outcome into a final phase, while
 * walk opens the sink, adds the sessions in turn and then closes or aborts it. Both share the
 * counters and cancel_, so only one run may be active at a time.
 */
#include "quintrel_core/features/interchange/presentation/session_bulk_export_controller.h"

#include "quintrel_core/features/interchange/data/file_session_data_export_service.h"
#include "quintrel_core/features/interchange/data/interop_archive_sink.h"
#include "quintrel_core/features/interchange/data/session_data_exporter.h"
#include "quintrel_core/features/session/domain/session_recording_repository.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/observability/performance_monitor.h"

#include <QtCore/QFile>
#include <QtCore/QRegularExpression>

#include <cerrno>

namespace quintrel {

namespace {

AppLogger &bulkExportLog()
{
    return AppLog::of("session_bulk_export");
}

// Waits for a load that is already running and turns its failure into a warning, so that one
// unreadable stream does not cost the session its archive. The texts are taken by value because
// the coroutine outlives the call that made it.
QCoro::Task<> readForArchive(QCoro::Task<> load, QString sessionId, QString stream)
{
    try {
        co_await load;
    } catch (const std::exception &error) {
        bulkExportLog().warning(QStringLiteral("A stream failed to load for a bulk archive export; packing what is on disk."),
                      Json{{"sessionId", sessionId}, {"stream", stream}, {"error", ErrorInfo::of(error).typeName}});
    }
}

// Lets loads with different result types go through readForArchive; an exception of the task still
// passes through.
template <typename T>
QCoro::Task<> discardValue(QCoro::Task<T> task)
{
    co_await task;
}

// A file that cannot be removed is only logged, since the outcome for the session is already
// settled by then. A missing file counts as removed.
void removeSessionArchive(const QString &path, const QString &sessionId)
{
    QFile file(path);
    if (file.exists() && !file.remove()) {
        bulkExportLog().warning(QStringLiteral("Bulk export left a session archive in the work directory"),
                      Json{{"sessionId", sessionId}, {"error", errno != 0 ? Json(errno) : Json()}});
    }
}

} // namespace

SessionBulkExportController::SessionBulkExportController(FileSessionDataExportService *archiveService, SinkOpener openSink,
                                                         SessionStreamSource &repository,
                                                         InteropVehiclePreparation preparation,
                                                         AccountVisibleFilter accountVisible)
    : archiveService_(archiveService), openSink_(std::move(openSink)), repository_(repository),
      preparation_(std::move(preparation)), accountVisible_(std::move(accountVisible))
{
}

QString SessionBulkExportController::archiveNameFor(InteropExportFormat format)
{
    return QStringLiteral("quintrel-sessions-") + extension(format) + QStringLiteral(".zip");
}

// Keeps the given order. Without an account filter all sessions are considered; those still
// recording or otherwise not complete are left out.
QList<SessionRecordingSummary> SessionBulkExportController::archivableSessions(const QList<SessionRecordingSummary> &sessions) const
{
    QList<SessionRecordingSummary> out;
    for (const auto &session : accountVisible_ ? accountVisible_(sessions) : sessions) {
        if (session.phase == SessionRecordingPhase::complete)
            out.append(session);
    }
    return out;
}

// Interchange files are built on GPS, so a session without a GPS path is dropped here although it
// can still be archived.
QList<SessionRecordingSummary> SessionBulkExportController::exportableSessions(const QList<SessionRecordingSummary> &sessions) const
{
    QList<SessionRecordingSummary> out;
    for (const auto &session : archivableSessions(sessions)) {
        if (session.gpsDataPath)
            out.append(session);
    }
    return out;
}

// Each run of characters other than ASCII letters and digits becomes one "-", so "A / B" turns
// into "A-B". Sessions with the same track and start minute are told apart by a counter before the
// extension: the first has none, the second gets "-2", the third "-3". The chosen name is added to
// usedNames, so one set has to serve the whole zip.
QString SessionBulkExportController::entryFileName(const SessionRecordingSummary &session, const QString &ext,
                                                   QSet<QString> &usedNames)
{
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9]+"));
    QString track = session.trackName;
    track.replace(unsafe, QStringLiteral("-"));
    const QDate date = session.startedAt.date();
    const QTime time = session.startedAt.time();
    auto p2 = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    const QString stem = track + QLatin1Char('-') + QString::number(date.year()) + p2(date.month()) + p2(date.day()) +
                         QLatin1Char('-') + p2(time.hour()) + p2(time.minute());
    QString name = stem + QLatin1Char('.') + ext;
    for (int counter = 2; usedNames.contains(name); ++counter)
        name = stem + QLatin1Char('-') + QString::number(counter) + QLatin1Char('.') + ext;
    usedNames.insert(name);
    return name;
}

// Does not notify; runExport does so once the new phase is set. cancel_ is replaced because a
// source that was cancelled would end the next run at once.
void SessionBulkExportController::clear()
{
    phase_ = SessionBulkExportPhase::idle;
    completed_ = total_ = exported_ = skipped_ = withHeartRate_ = 0;
    error_.reset();
    cancel_ = CancelSource();
}

// Only records the request. The phase stays exporting until walk notices it between sessions and
// runExport returns to idle. Outside a run it does nothing, so it cannot affect a later one.
void SessionBulkExportController::cancel()
{
    if (phase_ != SessionBulkExportPhase::exporting || cancel_.isCancelled())
        return;
    cancel_.cancel();
}

QCoro::Task<std::optional<QString>> SessionBulkExportController::exportAll(InteropExportFormat format,
                                                                           QList<SessionRecordingSummary> sessions)
{
    // A second call during a run returns nothing and leaves the state of the running export
    // untouched. No suspension lies between this test and the phase change in runExport, as QCoro
    // tasks start running when called, so two calls on one thread cannot both pass.
    if (phase_ == SessionBulkExportPhase::exporting)
        co_return std::nullopt;
    // The sink and the set of names are passed by reference; they live in walk, which awaits each
    // returned task before going on.
    AddSession add = [this, format](const SessionRecordingSummary &session, InteropArchiveSink &sink,
                                    QSet<QString> &used) { return addInterop(format, session, sink, used); };
    co_return co_await runExport(archiveNameFor(format), extension(format), std::move(sessions), std::move(add));
}

QCoro::Task<std::optional<QString>> SessionBulkExportController::exportAllArchives(QList<SessionRecordingSummary> sessions)
{
    if (phase_ == SessionBulkExportPhase::exporting)
        co_return std::nullopt;
    AddSession add = [this](const SessionRecordingSummary &session, InteropArchiveSink &sink, QSet<QString> &used) {
        return addArchive(session, sink, used);
    };
    co_return co_await runExport(QStringLiteral("quintrel-sessions.zip"), QStringLiteral("archive"), std::move(sessions),
                                 std::move(add));
}

// Every way out sets a final phase and notifies, and no exception from the try block reaches the
// caller: it is logged and becomes the failed phase.
QCoro::Task<std::optional<QString>> SessionBulkExportController::runExport(QString archiveName, QString formatText,
                                                                           QList<SessionRecordingSummary> sessions,
                                                                           AddSession add)
{
    clear();
    phase_ = SessionBulkExportPhase::exporting;
    notifyListeners();
    try {
        // The format text also picks the filter: "archive" admits sessions without GPS, any other
        // text requires it.
        const bool archives = formatText == QLatin1String("archive");
        const auto selected = archives ? archivableSessions(sessions) : exportableSessions(sessions);
        total_ = static_cast<int>(selected.size());
        notifyListeners();
        if (selected.isEmpty()) {
            bulkExportLog().info(QStringLiteral("Bulk export found no session to export"), Json{{"format", formatText}});
            phase_ = SessionBulkExportPhase::failed;
            error_ = SessionBulkExportErrorKind::noSessions;
            notifyListeners();
            co_return std::nullopt;
        }
        auto body = [this, archiveName, selected, add]() { return walk(archiveName, selected, add); };
        auto traced = PerformanceMonitor::trace(QStringLiteral("session_bulk_export"), std::move(body),
                                                {{QStringLiteral("format"), formatText},
                                                 {QStringLiteral("sessions"), QString::number(total_)}});
        const std::optional<QString> path = co_await traced;
        // The path is tested first: a cancel that comes while the zip is being closed is too late,
        // and the finished file is still reported as complete.
        if (!path && cancel_.isCancelled()) {
            bulkExportLog().info(QStringLiteral("Bulk export cancelled"),
                       Json{{"format", formatText}, {"completed", completed_}, {"total", total_}});
            phase_ = SessionBulkExportPhase::idle;
            notifyListeners();
            co_return std::nullopt;
        }
        if (path) {
            phase_ = SessionBulkExportPhase::complete;
            bulkExportLog().info(QStringLiteral("Bulk export complete"), Json{{"format", formatText},
                                                                   {"exported", exported_},
                                                                   {"skipped", skipped_},
                                                                   {"with_heart_rate", withHeartRate_}});
            notifyListeners();
            co_return path;
        }
        // No file and no cancel, as when every selected session was skipped.
        bulkExportLog().warning(QStringLiteral("Bulk export produced no file"), Json{{"format", formatText}, {"skipped", skipped_}});
        phase_ = SessionBulkExportPhase::failed;
        error_ = SessionBulkExportErrorKind::unavailable;
        notifyListeners();
        co_return std::nullopt;
    } catch (...) {
        bulkExportLog().reportable(ErrorInfo::current(), QString(), QStringLiteral("Bulk export failed"));
    }
    // Reached only through the catch, since each path in the try block returns.
    phase_ = SessionBulkExportPhase::failed;
    error_ = SessionBulkExportErrorKind::failed;
    notifyListeners();
    co_return std::nullopt;
}

// Returns the path only if at least one session was added and no cancel was requested; otherwise
// the sink is aborted and the sessions already added are dropped with it.
QCoro::Task<std::optional<QString>> SessionBulkExportController::walk(QString archiveName,
                                                                      QList<SessionRecordingSummary> selected,
                                                                      AddSession add)
{
    std::shared_ptr<InteropArchiveSink> sink = co_await openSink_(archiveName);
    const CancelToken token = cancel_.token();
    QSet<QString> usedNames;
    // C++ does not allow co_await in a catch block, so the exception is kept here and thrown again
    // after the sink has been aborted.
    std::exception_ptr failure;
    try {
        for (const auto &session : selected) {
            if (token.isCancelled())
                break;
            try {
                const auto added = co_await add(session, *sink, usedNames);
                if (added) {
                    ++exported_;
                } else {
                    ++skipped_;
                    bulkExportLog().info(QStringLiteral("Bulk export skipped a session"),
                               Json{{"sessionId", session.id}, {"reason", "no-local-telemetry"}});
                }
            } catch (...) {
                // A session that throws counts as skipped and the run goes on. Of 5 sessions with
                // one lacking telemetry and one failing, 3 end up exported, 2 skipped and 5
                // completed.
                ++skipped_;
                bulkExportLog().reportable(ErrorInfo::current(), QString(),
                                 QStringLiteral("Bulk export skipped a session (read/encode failed)"));
            }
            ++completed_;
            notifyListeners();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure && !token.isCancelled() && exported_ > 0)
        co_return co_await sink->close();
    co_await sink->abort();
    if (failure)
        std::rethrow_exception(failure);
    co_return std::nullopt;
}

// Returns false when the encoder has no text for the session. The entry name is taken only after
// encoding, so a skipped session uses up no name or counter.
QCoro::Task<bool> SessionBulkExportController::addInterop(InteropExportFormat format, const SessionRecordingSummary &sessionRef,
                                                          InteropArchiveSink &sink, QSet<QString> &usedNames)
{
    // A copy in this coroutine's own frame, so the summary stays valid across the awaits whatever
    // the reference points to.
    const SessionRecordingSummary session = sessionRef;
    const SessionInteropStreams streams = co_await loadSessionInteropStreams(repository_, session, format, preparation_);
    const auto text = co_await SessionDataExporter::encodeInteropOffThread(format, session, streams);
    if (!text)
        co_return false;
    sink.add(entryFileName(session, extension(format), usedNames), *text);
    // Counted after the entry was added, so a session that fails on the way is not included.
    if (!streams.heartRateSamples.empty())
        ++withHeartRate_;
    co_return true;
}

// Returns false for a session that names a GPS path but yields no samples; one without a path is
// still packed. Only a GPS failure stops the archive at the loading stage, as the other three
// streams go through readForArchive.
QCoro::Task<bool> SessionBulkExportController::addArchive(const SessionRecordingSummary &sessionRef,
                                                          InteropArchiveSink &sink, QSet<QString> &usedNames)
{
    const SessionRecordingSummary session = sessionRef;
    // Loading brings each stream onto the disk before the folder is packed.
    auto obd = readForArchive(discardValue(repository_.loadObdSamples(session)), session.id, QStringLiteral("obd"));
    // These loads start when they are created and run alongside the GPS load below; they are
    // awaited only after it.
    auto heartRate =
        readForArchive(discardValue(repository_.loadHeartRateSamples(session)), session.id, QStringLiteral("heart_rate"));
    auto can = readForArchive(discardValue(repository_.loadCanBusChannels(session)), session.id, QStringLiteral("can"));
    GpsSampleList gps;
    std::exception_ptr gpsFailure;
    try {
        gps = co_await repository_.loadGpsSamples(session);
    } catch (...) {
        // Held back until the other three loads have finished. Throwing at once would leave this
        // frame, and the session in it, while they may still be running.
        gpsFailure = std::current_exception();
    }
    co_await obd;
    co_await heartRate;
    co_await can;
    if (gpsFailure)
        std::rethrow_exception(gpsFailure);
    if (session.gpsDataPath && gps.empty())
        co_return false;

    SessionDataExporter exporter(archiveService_, writeInteropExportTempFile);
    const SessionDataExport archive = co_await exporter.exportArchive(session);
    // The session archive is a work file of this method and is removed whether the sink took it or
    // threw. On a throw the error goes on to walk, which counts the session as skipped.
    try {
        co_await sink.addFile(entryFileName(session, QStringLiteral("zip"), usedNames), archive.path);
    } catch (...) {
        removeSessionArchive(archive.path, session.id);
        throw;
    }
    removeSessionArchive(archive.path, session.id);
    co_return true;
}

} // namespace quintrel
