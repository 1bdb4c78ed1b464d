/*
 * Exports recorded sessions as one interchange file, one session archive, or a zip for a day or
 * the whole library, and keeps the state a screen shows meanwhile. The root object holds the
 * repository, the export service and a private work folder; the view model asks for a destination,
 * marks itself as exporting and gives a job to one common runner. A job returns the written path
 * or throws, and the runner turns either into the phase, the failure and the log entries. The
 * runner also gives up the name claimed at the save panel, after the job has ended. One view model
 * runs one export at a time.
 */
#include "apps/desktop/features/export/desktop_session_data_export.h"

#include "apps/desktop/features/export/desktop_export_session_repository.h"
#include "apps/desktop/features/export/export_destination_store.h"
#include "apps/desktop/features/sessions/desktop_cloud_session_library.h"
#include "apps/desktop/platform/file_manager_reveal.h"
#include "quintrel_core/features/interchange/data/file_session_data_export_service.h"
#include "quintrel_core/features/interchange/data/interop_archive_sink.h"
#include "quintrel_core/features/interchange/data/session_data_exporter.h"
#include "quintrel_core/features/interchange/data/session_interop_streams.h"
#include "quintrel_core/features/session/data/session_recording_codec.h"
#include "quintrel_core/features/session/domain/recorded_obd_samples.h"
#include "quintrel_core/features/session/domain/synthetic_gear_fill.h"
#include "quintrel_core/features/session/domain/session_visibility.h"
#include "quintrel_core/platform/copy_of.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/observability/performance_monitor.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace quintrel {

namespace {

const QString kDataExportScope = QStringLiteral("desktop.session_data_export");
constexpr const char *kDataExportFolderPrefix = "quintrel-data-exports-";

// Ends a run early without a file; carries why.
struct DataExportNothingToExport {
    DesktopSessionDataExportFailure failure;
};
// The user cancelled a bulk export.
struct DataExportCancelled {};

// Raised when opening, writing, committing or deleting a file does not succeed. The runner has no
// branch of its own for it, so an export that ends this way is reported as an error and shown as
// failed.
class DataExportWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Only the empty file this export's choice created goes: every write replaces the destination in
// one step, so a non-empty file there is one the user had before (as is any file they chose).
void removeDataExportFile(const QString &path, bool onlyWhenEmpty)
{
    // A missing file is passed over without an error, and so is a symbolic link. A failed delete
    // is thrown only to be logged a few lines below: tidying up must not replace the outcome of
    // the export itself.
    try {
        const QFileInfo info(path);
        if (info.isFile() && !info.isSymLink() && (!onlyWhenEmpty || info.size() == 0) && !QFile::remove(path))
            throw DataExportWriteError("The partial export could not be deleted.");
    } catch (...) {
        logbridge::reportable(kDataExportScope, std::current_exception(), QStringLiteral("session_data_export_discard_failed"),
                              QStringLiteral("session_data_export_discard_failed"));
    }
}

void discardDataExportFile(const QString &path) { removeDataExportFile(path, true); }

// An archive built in the export's own folder is never the user's: it goes whatever its size.
void discardDataExportWorkFile(const QString &path) { removeDataExportFile(path, false); }

QCoro::Task<QString> writeDataExportText(QString path, QString text)
{
    // QSaveFile writes to a temporary file and puts it in place at commit(). When the write falls
    // short, commit() is not reached and the file at the path stays as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw DataExportWriteError("The chosen file could not be opened.");
    // write() counts bytes, so its answer is compared with the UTF-8 size and not with the text's
    // length: one accented letter can take two bytes.
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw DataExportWriteError("The chosen file could not be written.");
    co_return path;
}

// Exported vehicle columns run on the corrected clock and carry the estimated gears, as every
// other reader of recorded vehicle rows sees them.
InteropVehiclePreparation recordedVehiclePreparation()
{
    InteropVehiclePreparation preparation;
    preparation.retime = [](const TelemetrySampleList &rows, const SessionRecordingSummary &session, const QString &context) {
        return correctRecordedObdSamples(rows, session, context);
    };
    preparation.fillGears = fillMissingSyntheticGears;
    return preparation;
}

QCoro::Task<QString> exportSingleInteropFile(std::shared_ptr<DesktopSessionDataExport> root, SessionRecordingSummary session,
                                             InteropExportFormat format, QString path)
{
    auto loading = loadSessionInteropStreams(root->repository(), session, format, recordedVehiclePreparation());
    const SessionInteropStreams streams = co_await loading;
    // No archive service is needed for interchange text. The writer ignores the name it is offered
    // and writes to the path the user chose.
    SessionDataExporter exporter(nullptr, [path](QString, QString text) { return writeDataExportText(path, std::move(text)); });
    auto exporting = exporter.exportInterop(format, session, streams);
    const std::optional<QString> written = co_await exporting;
    // An empty answer is reported as missing GPS data, which the runner logs as a warning and not
    // as an error.
    if (!written)
        throw DataExportNothingToExport {DesktopSessionDataExportFailure::noGps};
    co_return copyOf(*written);
}

QCoro::Task<QString> exportSingleSessionArchive(std::shared_ptr<DesktopSessionDataExport> root,
                                                SessionRecordingSummary session, QString path)
{
    // Awaited to the end before the archive is built, so a stream that cannot be loaded stops the
    // export here, with the chosen path still untouched.
    auto restoring = root->ensureTelemetryOnDisk(session);
    co_await restoring;
    SessionDataExporter exporter(&root->exportService(), writeInteropExportTempFile);
    auto archiving = exporter.exportArchive(session);
    const SessionDataExport archive = co_await archiving;
    DesktopExportMove moved;
    // The archive is finished in the work folder before anything happens at the chosen path, so a
    // failed build leaves a file the user meant to replace alone. A failed move drops the work
    // file and passes its error on to the runner.
    try {
        auto moving = moveExportOnto(archive.path, path);
        moved = co_await moving;
    } catch (...) {
        discardDataExportWorkFile(archive.path);
        throw;
    }
    // The move can succeed and still leave the work file behind; it would then take up space until
    // the whole folder is removed.
    if (moved.renderedLeftBehind)
        discardDataExportWorkFile(archive.path);
    co_return path;
}

QCoro::Task<QString> runBulkDataExport(std::shared_ptr<SessionBulkExportController> controller,
                                       std::function<QCoro::Task<std::optional<QString>>(SessionBulkExportController &)> job)
{
    // The controller answers none for every end without a file, so its state has to tell them
    // apart. None with the idle phase means the user cancelled, and this is checked first.
    // Otherwise the error kind decides: noSessions and unavailable keep their meaning, and any
    // other kind, or no kind at all, becomes failed.
    auto running = job(*controller);
    const std::optional<QString> path = co_await running;
    if (path)
        co_return copyOf(*path);
    if (controller->phase() == SessionBulkExportPhase::idle)
        throw DataExportCancelled {};
    const std::optional<SessionBulkExportErrorKind> error = controller->error();
    DesktopSessionDataExportFailure failure = DesktopSessionDataExportFailure::failed;
    if (error == SessionBulkExportErrorKind::noSessions)
        failure = DesktopSessionDataExportFailure::noSessions;
    else if (error == SessionBulkExportErrorKind::unavailable)
        failure = DesktopSessionDataExportFailure::unavailable;
    throw DataExportNothingToExport {failure};
}

// Gives loads with different result types the one type Task<>, so they can be started and awaited
// alike. The value is dropped, but an exception still comes through.
template <typename T>
QCoro::Task<> dropDataExportLoad(QCoro::Task<T> task)
{
    co_await task;
}

} // namespace

DesktopSessionDataExport::DesktopSessionDataExport(std::shared_ptr<DesktopExportSessionRepository> repository,
                                                   std::shared_ptr<FileSessionDataExportService> exportService,
                                                   OpenArchiveSink openArchiveSink, Reveal reveal,
                                                   SessionBulkExportController::AccountVisibleFilter accountVisible,
                                                   std::shared_ptr<HeldTempFolder> outputFolder)
    : m_repository(std::move(repository))
    , m_exportService(std::move(exportService))
    , m_openArchiveSink(std::move(openArchiveSink))
    , m_reveal(std::move(reveal))
    , m_accountVisible(std::move(accountVisible))
    , m_outputFolder(std::move(outputFolder))
{
}

DesktopSessionDataExport::~DesktopSessionDataExport() { removeOutputFolder(); }

// The folder is removed outright and not left to the last holder of the shared pointer. A second
// call finds the pointer empty and does nothing.
void DesktopSessionDataExport::removeOutputFolder()
{
    if (m_outputFolder)
        m_outputFolder->remove();
    m_outputFolder.reset();
}

std::shared_ptr<HeldTempFolder> createPrivateDataExportFolder()
{
    // mkdtemp makes a new folder of mode 0700 under a name nobody could have planted.
    try {
        return std::make_shared<HeldTempFolder>(QDir::tempPath(), QLatin1String(kDataExportFolderPrefix));
    } catch (const std::runtime_error &) {
        // Only a runtime_error becomes the export's own error type; another exception, such as a
        // failed allocation, passes through as it is.
        throw SessionDataExportError("Could not create a private folder for session data exports (errno "
                                     + std::to_string(errno) + ").");
    }
}

int sweepEndedDataExportFolders()
{
    // Must look in the same place and for the same prefix as createPrivateDataExportFolder(), or
    // the folders of ended runs would no longer be found.
    return sweepEndedTempFolders(QDir::tempPath(), QLatin1String(kDataExportFolderPrefix));
}

std::shared_ptr<DesktopSessionDataExport> DesktopSessionDataExport::resolve(DesktopCloudSessionLibrary &library,
                                                                            SessionPlaybackDataSource *playback,
                                                                            const QString &supportFolder)
{
    // Logged before the check below, so a run without a playback source also leaves a trace of why
    // it has no data export.
    logbridge::write(LogLevel::info, kDataExportScope, QStringLiteral("Desktop session data export resolved."),
                     Json {{"telemetry_source", playback != nullptr}});
    // Null is a regular answer here: without a playback source or a private folder there is no
    // data export, and the caller has to check for it before making a view model.
    if (!playback)
        return nullptr;
    std::shared_ptr<HeldTempFolder> outputFolder;
    try {
        outputFolder = createPrivateDataExportFolder();
    } catch (...) {
        logbridge::recordNonFatal(std::current_exception(), QStringLiteral("session_data_export_folder_failed"), kDataExportScope);
        return nullptr;
    }
    // The shared temporary folder is read whole for the ended runs' folders, off the window's
    // thread; this run's own is held already, so the sweep passes it by.
    (void)QtConcurrent::run([] {
        if (const int swept = sweepEndedDataExportFolders(); swept > 0)
            logbridge::write(LogLevel::info, kDataExportScope, QStringLiteral("Removed data export folders of ended runs."),
                             Json {{"count", swept}});
    });
    auto repository = std::make_shared<DesktopExportSessionRepository>(library, *playback);
    // The manifest callback keeps a plain pointer, so the library must outlive the service that
    // holds the callback.
    DesktopCloudSessionLibrary *source = &library;
    auto manifest = [source](QString storageKey) -> QCoro::Task<std::optional<QString>> {
        auto loading = source->loadSessionByStorageKey(storageKey);
        const std::optional<SessionRecordingSummary> session = co_await loading;
        if (!session)
            co_return std::nullopt;
        co_return QString::fromUtf8(toJsonBytes(SessionRecordingCodec::encodeSession(*session)));
    };
    // The service gets only the folder's path, while the root created below takes the holder. The
    // root therefore decides how long the work folder lasts, and the path has to be read before
    // the holder is moved.
    auto service = std::make_shared<FileSessionDataExportService>(supportFolder, outputFolder->path(), manifest);
    return std::make_shared<DesktopSessionDataExport>(repository, service, openZipInteropArchiveSinkAt, revealInFileManager,
                                                      accountVisibleSessions, std::move(outputFolder));
}

QCoro::Task<> DesktopSessionDataExport::ensureTelemetryOnDisk(SessionRecordingSummary session)
{
    // A QCoro task starts when it is created, so all four loads are under way before the first is
    // awaited. What they return is dropped, since only the effect of loading is wanted. A failed
    // load throws from its co_await, so the caller does not go on to build the archive.
    auto gps = dropDataExportLoad(m_repository->loadGpsSamples(session));
    auto obd = dropDataExportLoad(m_repository->loadObdSamples(session));
    auto heartRate = dropDataExportLoad(m_repository->loadHeartRateSamples(session));
    auto canBus = dropDataExportLoad(m_repository->loadCanBusChannels(session));
    co_await gps;
    co_await obd;
    co_await heartRate;
    co_await canBus;
}

// The words go into the log fields and the performance trace, so changing one breaks comparison
// with earlier entries. There is no default branch, which lets the compiler warn when a new kind
// is not handled; a value outside the enum gives a null string.
QString desktopSessionDataExportScopeKindName(DesktopSessionDataExportScopeKind kind)
{
    switch (kind) {
    case DesktopSessionDataExportScopeKind::session: return QStringLiteral("session");
    case DesktopSessionDataExportScopeKind::day: return QStringLiteral("day");
    case DesktopSessionDataExportScopeKind::library: return QStringLiteral("library");
    }
    return QString();
}

QString desktopSessionDataExportFailureName(DesktopSessionDataExportFailure failure)
{
    switch (failure) {
    case DesktopSessionDataExportFailure::noGps: return QStringLiteral("noGps");
    case DesktopSessionDataExportFailure::noSessions: return QStringLiteral("noSessions");
    case DesktopSessionDataExportFailure::unavailable: return QStringLiteral("unavailable");
    case DesktopSessionDataExportFailure::failed: return QStringLiteral("failed");
    }
    return QString();
}

DesktopSessionDataExportViewModel::DesktopSessionDataExportViewModel(std::shared_ptr<DesktopSessionDataExport> root,
                                                                     DesktopSessionDataExportScope scope)
    : m_root(std::move(root))
    , m_scope(std::move(scope))
{
    // This controller never runs an export: it has no service and no sink, and only applies the
    // session filters that a real bulk run would use. The root must not be null, as it is read at
    // once.
    SessionBulkExportController probe(nullptr, {}, m_root->repository(), {}, m_root->accountVisible());
    m_canExportInterop = !probe.exportableSessions(m_scope.sessions).isEmpty();
    // A single session is offered as an archive without asking the filter, while a day or library
    // needs at least one session that passes it. A session scope must therefore come with its
    // session, which the export reads with first().
    m_canExportArchive = m_scope.kind == DesktopSessionDataExportScopeKind::session
                         || !probe.archivableSessions(m_scope.sessions).isEmpty();
}

// The bulk listener holds a plain this, and a running job can keep the controller alive longer
// than this object.
DesktopSessionDataExportViewModel::~DesktopSessionDataExportViewModel() { m_bulkListening.cancel(); }

bool DesktopSessionDataExportViewModel::canCancel() const
{
    // Only a day or library export creates a controller, so a single-session export cannot be
    // cancelled. The controller stays after its run, which is why the phase is checked as well.
    return m_phase == DesktopSessionDataExportPhase::exporting && m_bulk != nullptr;
}

// These three read the last bulk controller, which is kept when its run ends, so the final counts
// stay readable until another bulk export replaces it. Without one they are 0.
int DesktopSessionDataExportViewModel::completedCount() const { return m_bulk ? m_bulk->completed() : 0; }
int DesktopSessionDataExportViewModel::totalCount() const { return m_bulk ? m_bulk->total() : 0; }
int DesktopSessionDataExportViewModel::skippedCount() const { return m_bulk ? m_bulk->skipped() : 0; }

std::optional<double> DesktopSessionDataExportViewModel::progress() const
{
    // No total yet means no fraction, not 0, and this also avoids dividing by zero. With 3 of 12
    // sessions completed the answer is 0.25.
    if (!m_bulk || m_bulk->total() == 0)
        return std::nullopt;
    return double(m_bulk->completed()) / double(m_bulk->total());
}

bool DesktopSessionDataExportViewModel::mayStart() const
{
    // While the save panel is open the phase is not yet exporting, so m_choosing is what stops a
    // second panel from opening.
    return !m_choosing && m_phase != DesktopSessionDataExportPhase::exporting && !isDisposed();
}

Json DesktopSessionDataExportViewModel::fields(const QString &formatText) const
{
    Json out = Json::object();
    out["scope"] = toStd(desktopSessionDataExportScopeKindName(m_scope.kind));
    out["format"] = toStd(formatText);
    // A count, whatever the scope; an id is added only when the scope is a single session.
    out["sessions"] = m_scope.sessions.size();
    if (m_scope.kind == DesktopSessionDataExportScopeKind::session && !m_scope.sessions.isEmpty())
        out["session"] = toStd(m_scope.sessions.first().id);
    return out;
}

void DesktopSessionDataExportViewModel::notify() { notifyListeners(); }

QCoro::Task<std::optional<DesktopSaveDestination>> DesktopSessionDataExportViewModel::choose(
    Chooser chooser, QString suggestedName, QString formatText)
{
    // Set before the first suspension. An error from the panel is kept and thrown again only after
    // the flag is cleared and the listeners are told, or the view model would refuse every later
    // export.
    m_choosing = true;
    notify();
    std::optional<DesktopSaveDestination> path;
    std::exception_ptr failure;
    try {
        auto asking = chooser(suggestedName);
        path = co_await asking;
    } catch (...) {
        failure = std::current_exception();
    }
    m_choosing = false;
    // A cancelled panel is logged but changes neither the phase nor the earlier result, which stay
    // as they were.
    if (!failure && !path)
        logbridge::write(LogLevel::info, kDataExportScope, QStringLiteral("Session data export abandoned at the save panel."),
                         fields(formatText));
    notify();
    if (failure)
        std::rethrow_exception(failure);
    co_return path;
}

void DesktopSessionDataExportViewModel::begin(bool archive, std::optional<InteropExportFormat> format)
{
    // The old path and failure are cleared before the listeners hear of the new phase, so none of
    // them sees an earlier result beside a running export. An archive run has the archive flag set
    // and no format.
    m_phase = DesktopSessionDataExportPhase::exporting;
    m_archive = archive;
    m_format = format;
    m_outputPath.reset();
    m_failure.reset();
    notify();
}

QCoro::Task<> DesktopSessionDataExportViewModel::exportInterop(InteropExportFormat format, Chooser chooser)
{
    // Nothing suspends between this check and choose() setting m_choosing, so a second request
    // made while the panel is open is turned away here.
    if (!m_canExportInterop || !mayStart())
        co_return;
    // Keeps the view model alive over the waits below, as members are used after the panel and the
    // job end. It must therefore be owned by a shared_ptr.
    const auto self = shared_from_this();
    const QString formatText = extension(format);
    if (m_scope.kind != DesktopSessionDataExportScopeKind::session) {
        const QList<SessionRecordingSummary> sessions = m_scope.sessions;
        // The job has its own copies of the format and the sessions. The controller comes as an
        // argument because it is created only after a destination is chosen.
        BulkJob job = [format, sessions](SessionBulkExportController &controller) {
            return controller.exportAll(format, sessions);
        };
        auto bulk = exportBulk(std::move(chooser), formatText, std::move(job), SessionBulkExportController::archiveNameFor(format),
                               format);
        co_await bulk;
        co_return;
    }
    const SessionRecordingSummary session = m_scope.sessions.first();
    auto choosing = choose(std::move(chooser), SessionDataExporter::interopFileName(session, format), formatText);
    const std::optional<DesktopSaveDestination> destination = co_await choosing;
    if (!destination)
        co_return;
    // Begun only once there is a destination, so closing the panel never shows as a started
    // export.
    begin(false, format);
    const std::shared_ptr<DesktopSessionDataExport> root = m_root;
    const QString chosen = destination->path;
    Job job = [root, session, format, chosen] { return exportSingleInteropFile(root, session, format, chosen); };
    auto running = run(*destination, std::move(job), formatText);
    co_await running;
}

QCoro::Task<> DesktopSessionDataExportViewModel::exportArchive(Chooser chooser)
{
    if (!m_canExportArchive || !mayStart())
        co_return;
    const auto self = shared_from_this();
    const QString formatText = QStringLiteral("archive");
    if (m_scope.kind != DesktopSessionDataExportScopeKind::session) {
        const QList<SessionRecordingSummary> sessions = m_scope.sessions;
        BulkJob job = [sessions](SessionBulkExportController &controller) { return controller.exportAllArchives(sessions); };
        // The missing format marks this as an archive run: exportBulk() derives the archive flag
        // from it.
        auto bulk = exportBulk(std::move(chooser), formatText, std::move(job), QStringLiteral("quintrel-sessions.zip"),
                               std::nullopt);
        co_await bulk;
        co_return;
    }
    const SessionRecordingSummary session = m_scope.sessions.first();
    auto choosing = choose(std::move(chooser), SessionDataExporter::archiveFileName(session), formatText);
    const std::optional<DesktopSaveDestination> destination = co_await choosing;
    if (!destination)
        co_return;
    begin(true, std::nullopt);
    // The job holds the root itself, because the root's destructor removes the folder in which the
    // archive is built.
    const std::shared_ptr<DesktopSessionDataExport> root = m_root;
    const QString chosen = destination->path;
    Job job = [root, session, chosen] { return exportSingleSessionArchive(root, session, chosen); };
    auto running = run(*destination, std::move(job), formatText);
    co_await running;
}

QCoro::Task<> DesktopSessionDataExportViewModel::exportBulk(Chooser chooser, QString formatText, BulkJob job,
                                                            QString suggestedName, std::optional<InteropExportFormat> format)
{
    auto choosing = choose(std::move(chooser), suggestedName, formatText);
    const std::optional<DesktopSaveDestination> destination = co_await choosing;
    if (!destination)
        co_return;
    const QString chosen = destination->path;
    const DesktopSessionDataExport::OpenArchiveSink open = m_root->openArchiveSink();
    // The zip goes to the chosen path whatever name the controller asks for.
    SessionBulkExportController::SinkOpener opener = [open, chosen](QString) { return open(chosen); };
    auto controller = std::make_shared<SessionBulkExportController>(&m_root->exportService(), std::move(opener),
                                                                    m_root->repository(), recordedVehiclePreparation(),
                                                                    m_root->accountVisible());
    // The listener of an earlier bulk run goes first, so its controller can no longer trigger
    // updates here.
    m_bulkListening.cancel();
    m_bulkListening = controller->addListener([this] { notify(); });
    // Set before begin() notifies, so canCancel() and the counts already speak of this run at the
    // first update.
    m_bulk = controller;
    begin(!format.has_value(), format);
    Job running = [controller, job] { return runBulkDataExport(controller, job); };
    auto runningTask = run(*destination, std::move(running), formatText);
    co_await runningTask;
    // run() notifies of the end before it returns, so a listener may have started another bulk
    // export by now. The listening then belongs to that run and has to stay.
    if (m_bulk == controller)
        m_bulkListening.cancel();
}

QCoro::Task<> DesktopSessionDataExportViewModel::run(DesktopSaveDestination chosen, Job job, QString formatText)
{
    logbridge::write(LogLevel::info, kDataExportScope, QStringLiteral("Session data export started."), fields(formatText));
    // At the end a path means delivered and a failure means no file to show. A cancelled run sets
    // neither, which is why it has a flag of its own.
    std::optional<QString> result;
    std::optional<DesktopSessionDataExportFailure> failure;
    bool cancelled = false;
    try {
        auto traced = PerformanceMonitor::trace(
            QStringLiteral("desktop_session_data_export"), job,
            {{QStringLiteral("format"), formatText},
             {QStringLiteral("scope"), desktopSessionDataExportScopeKindName(m_scope.kind)}});
        const QString path = co_await traced;
        result = path;
        Json done = fields(formatText);
        // Skipped sessions do not make a bulk export fail; they are only counted in the log entry
        // and in skippedCount().
        if (m_scope.kind != DesktopSessionDataExportScopeKind::session && m_bulk) {
            done["exported"] = m_bulk->exported();
            done["skipped"] = m_bulk->skipped();
        }
        logbridge::write(LogLevel::info, kDataExportScope, QStringLiteral("Session data export complete."), done);
    } catch (const DataExportCancelled &) {
        cancelled = true;
        Json stopped = fields(formatText);
        stopped["completed"] = completedCount();
        stopped["total"] = totalCount();
        logbridge::write(LogLevel::info, kDataExportScope, QStringLiteral("Session data export cancelled."), stopped);
    } catch (const DataExportNothingToExport &nothing) {
        // An expected end without a file keeps its own reason, such as noGps, and is logged as a
        // warning. Other errors reach the last handler and are reported under the general failed.
        failure = nothing.failure;
        Json reason = fields(formatText);
        reason["reason"] = toStd(desktopSessionDataExportFailureName(nothing.failure));
        logbridge::write(LogLevel::warning, kDataExportScope, QStringLiteral("Session data export produced no file."), reason);
    } catch (...) {
        logbridge::reportable(kDataExportScope, std::current_exception(), QStringLiteral("session_data_export_failed"),
                              QStringLiteral("session_data_export_failed"), fields(formatText));
        failure = DesktopSessionDataExportFailure::failed;
    }
    // Only a name this choice claimed is cleaned up; a file the user chose to replace has
    // claimedEmpty false and passes both steps. The empty file goes before the reservation is
    // released, so the name stays held until its leftover is gone.
    if (!result && chosen.claimedEmpty)
        discardDataExportFile(chosen.path);
    if (chosen.claimedEmpty)
        releaseDesktopSaveReservation(chosen.path); // the file is in place, or none is coming
    m_outputPath = result;
    m_failure = failure;
    // Cancelled has to be tested first: it carries no failure, so the next test alone would take
    // it for a complete export.
    m_phase = cancelled ? DesktopSessionDataExportPhase::idle
              : failure ? DesktopSessionDataExportPhase::failed
                        : DesktopSessionDataExportPhase::complete;
    m_archive = false;
    m_format.reset();
    // Comes last, so listeners see the path, the failure and the phase of the same run together.
    notify();
}

void DesktopSessionDataExportViewModel::cancel()
{
    // Only passes the request on. The phase stays exporting until the job has ended and run() has
    // settled the outcome. Without a bulk controller nothing happens.
    if (m_bulk)
        m_bulk->cancel();
}

QCoro::Task<> DesktopSessionDataExportViewModel::reveal()
{
    // begin() clears the path, so there is nothing to show while a new export is running.
    if (!m_outputPath)
        co_return;
    const auto self = shared_from_this();
    // Through the recording wrapper, as the tasks page reveals: a file manager that cannot start is recorded.
    auto showing = revealDeliveredExport(*m_outputPath, m_root->reveal());
    co_await showing;
}

void DesktopSessionDataExportViewModel::dispose()
{
    // Listening ends before the notifier is disposed, so a controller still at work does not call
    // into it afterwards. The export itself is not cancelled by this.
    m_bulkListening.cancel();
    ChangeNotifier::dispose();
}

} // namespace quintrel
