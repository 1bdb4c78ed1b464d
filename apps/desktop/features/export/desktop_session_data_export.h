#pragma once

// Exports a session's recorded data (not its video) to a file the user chooses: interchange
// files other tools read, or a zip of the session's folder; for one session, a day or the
// whole library.

#include "apps/desktop/features/export/desktop_save_destination.h"
#include "quintrel_core/features/interchange/data/interop_export_format.h"
#include "quintrel_core/features/interchange/presentation/session_bulk_export_controller.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/platform/change_notifier.h"
#include "quintrel_core/platform/held_temp_folder.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>

#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

class DesktopCloudSessionLibrary;
class DesktopExportSessionRepository;
class FileSessionDataExportService;
class InteropArchiveSink;
class SessionPlaybackDataSource;

// The composition root, built once at start-up and shared.
class DesktopSessionDataExport {
public:
    using OpenArchiveSink = std::function<QCoro::Task<std::shared_ptr<InteropArchiveSink>>(QString path)>;
    using Reveal = std::function<QCoro::Task<bool>(QString path)>;

    // outputFolder: the held work folder the export service builds session archives in before
    // they move onto the chosen path; removed with the root.
    DesktopSessionDataExport(std::shared_ptr<DesktopExportSessionRepository> repository,
                             std::shared_ptr<FileSessionDataExportService> exportService, OpenArchiveSink openArchiveSink,
                             Reveal reveal, SessionBulkExportController::AccountVisibleFilter accountVisible,
                             std::shared_ptr<HeldTempFolder> outputFolder = nullptr);
    ~DesktopSessionDataExport();
    DesktopSessionDataExport(const DesktopSessionDataExport &) = delete;
    // Removes the output folder now when the root owns it (the host ends the process without
    // running destructors); later calls and the destructor do nothing more.
    void removeOutputFolder();
    DesktopSessionDataExport &operator=(const DesktopSessionDataExport &) = delete;

    // None without a playback data source. Archives are built in a new folder private to this
    // user inside the temporary folder.
    static std::shared_ptr<DesktopSessionDataExport> resolve(DesktopCloudSessionLibrary &library,
                                                             SessionPlaybackDataSource *playback,
                                                             const QString &supportFolder);

    DesktopExportSessionRepository &repository() const { return *m_repository; }
    FileSessionDataExportService &exportService() const { return *m_exportService; }
    const OpenArchiveSink &openArchiveSink() const { return m_openArchiveSink; }
    const Reveal &reveal() const { return m_reveal; }
    const SessionBulkExportController::AccountVisibleFilter &accountVisible() const { return m_accountVisible; }

    // Loads every stream of the session and drops them: the restoring source then has the
    // session's telemetry on disk.
    QCoro::Task<> ensureTelemetryOnDisk(SessionRecordingSummary session);

private:
    std::shared_ptr<DesktopExportSessionRepository> m_repository;
    std::shared_ptr<FileSessionDataExportService> m_exportService;
    OpenArchiveSink m_openArchiveSink;
    Reveal m_reveal;
    SessionBulkExportController::AccountVisibleFilter m_accountVisible;
    std::shared_ptr<HeldTempFolder> m_outputFolder;
};

// A new folder under the temporary folder, mode 0700, with a unique name, held while this
// process lives; throws when it cannot be made.
std::shared_ptr<HeldTempFolder> createPrivateDataExportFolder();
// Removes the work folders of runs that ended without removing theirs (a kill, a crash).
int sweepEndedDataExportFolders();

enum class DesktopSessionDataExportScopeKind { session, day, library };
enum class DesktopSessionDataExportPhase { idle, exporting, complete, failed };
enum class DesktopSessionDataExportFailure { noGps, noSessions, unavailable, failed };

QString desktopSessionDataExportScopeKindName(DesktopSessionDataExportScopeKind kind);
QString desktopSessionDataExportFailureName(DesktopSessionDataExportFailure failure);

// What the session library screens hand to the dialog; exactly one session for `session`.
struct DesktopSessionDataExportScope {
    DesktopSessionDataExportScopeKind kind = DesktopSessionDataExportScopeKind::session;
    QList<SessionRecordingSummary> sessions;
};

// Runs one export at a time: asks for the destination, runs with progress, counts and
// cancellation, removes partial output and offers to show the finished file.
class DesktopSessionDataExportViewModel final : public ChangeNotifier,
                                                public std::enable_shared_from_this<DesktopSessionDataExportViewModel> {
public:
    // Gives the chosen file for a suggested file name, or none when the user cancelled.
    using Chooser = std::function<QCoro::Task<std::optional<DesktopSaveDestination>>(QString suggestedFileName)>;

    DesktopSessionDataExportViewModel(std::shared_ptr<DesktopSessionDataExport> root, DesktopSessionDataExportScope scope);
    ~DesktopSessionDataExportViewModel() override;

    const DesktopSessionDataExportScope &scope() const { return m_scope; }
    bool canExportInterop() const { return m_canExportInterop; }
    bool canExportArchive() const { return m_canExportArchive; }
    DesktopSessionDataExportPhase phase() const { return m_phase; }
    bool choosing() const { return m_choosing; }
    bool archive() const { return m_archive; }
    std::optional<InteropExportFormat> format() const { return m_format; }
    const std::optional<QString> &outputPath() const { return m_outputPath; }
    std::optional<DesktopSessionDataExportFailure> failure() const { return m_failure; }
    const SessionBulkExportController *bulk() const { return m_bulk.get(); }

    bool canCancel() const;
    int completedCount() const;
    int totalCount() const;
    int skippedCount() const;
    // None while the total is unknown.
    std::optional<double> progress() const;

    QCoro::Task<> exportInterop(InteropExportFormat format, Chooser chooser);
    QCoro::Task<> exportArchive(Chooser chooser);
    void cancel();
    QCoro::Task<> reveal();
    void dispose() override;

private:
    using BulkJob = std::function<QCoro::Task<std::optional<QString>>(SessionBulkExportController &)>;
    using Job = std::function<QCoro::Task<QString>()>;

    bool mayStart() const;
    Json fields(const QString &formatText) const;
    void notify();
    QCoro::Task<std::optional<DesktopSaveDestination>> choose(Chooser chooser, QString suggestedName, QString formatText);
    void begin(bool archive, std::optional<InteropExportFormat> format);
    QCoro::Task<> run(DesktopSaveDestination chosen, Job job, QString formatText);
    QCoro::Task<> exportBulk(Chooser chooser, QString formatText, BulkJob job, QString suggestedName,
                             std::optional<InteropExportFormat> format);

    std::shared_ptr<DesktopSessionDataExport> m_root;
    DesktopSessionDataExportScope m_scope;
    bool m_canExportInterop = false;
    bool m_canExportArchive = false;
    DesktopSessionDataExportPhase m_phase = DesktopSessionDataExportPhase::idle;
    bool m_choosing = false;
    bool m_archive = false;
    std::optional<InteropExportFormat> m_format;
    std::optional<QString> m_outputPath;
    std::optional<DesktopSessionDataExportFailure> m_failure;
    std::shared_ptr<SessionBulkExportController> m_bulk;
    Subscription m_bulkListening;
};

} // namespace quintrel
