#pragma once

#include "quintrel_core/features/interchange/data/interop_export_format.h"
#include "quintrel_core/features/interchange/data/session_interop_streams.h"
#include "quintrel_core/platform/cancel_token.h"
#include "quintrel_core/platform/change_notifier.h"

#include <QCoro/QCoroTask>

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

class FileSessionDataExportService;
class InteropArchiveSink;
class SessionStreamSource;
struct SessionRecordingSummary;

enum class SessionBulkExportPhase { idle, exporting, complete, failed };
enum class SessionBulkExportErrorKind { unavailable, noSessions, failed };

// Exports many sessions into one zip, one at a time, with counters for its listeners and a
// cancel that takes effect between sessions. A path from a run means success; none with
// phase idle means cancelled; none with phase failed carries the reason in error().
class SessionBulkExportController : public ChangeNotifier {
public:
    using SinkOpener = std::function<QCoro::Task<std::shared_ptr<InteropArchiveSink>>(QString archiveName)>;
    // The sessions of the signed-in account, in order (sessions of other accounts dropped).
    using AccountVisibleFilter = std::function<QList<SessionRecordingSummary>(const QList<SessionRecordingSummary> &)>;

    // archiveService may be null when only interchange files are exported.
    SessionBulkExportController(FileSessionDataExportService *archiveService, SinkOpener openSink,
                                SessionStreamSource &repository, InteropVehiclePreparation preparation = {},
                                AccountVisibleFilter accountVisible = {});

    SessionBulkExportPhase phase() const { return phase_; }
    int completed() const { return completed_; }
    int total() const { return total_; }
    int exported() const { return exported_; }
    int skipped() const { return skipped_; }
    int withHeartRate() const { return withHeartRate_; }
    std::optional<SessionBulkExportErrorKind> error() const { return error_; }
    bool isCancelRequested() const { return cancel_.isCancelled(); }

    static QString archiveNameFor(InteropExportFormat format);
    QList<SessionRecordingSummary> exportableSessions(const QList<SessionRecordingSummary> &sessions) const;
    QList<SessionRecordingSummary> archivableSessions(const QList<SessionRecordingSummary> &sessions) const;
    // The zip entry name of a session: track, start date and minute, then a counter when taken.
    static QString entryFileName(const SessionRecordingSummary &session, const QString &extension, QSet<QString> &usedNames);

    QCoro::Task<std::optional<QString>> exportAll(InteropExportFormat format, QList<SessionRecordingSummary> sessions);
    QCoro::Task<std::optional<QString>> exportAllArchives(QList<SessionRecordingSummary> sessions);
    void cancel();

private:
    using AddSession = std::function<QCoro::Task<bool>(const SessionRecordingSummary &, InteropArchiveSink &, QSet<QString> &)>;

    QCoro::Task<std::optional<QString>> runExport(QString archiveName, QString formatText,
                                                  QList<SessionRecordingSummary> selected, AddSession add);
    QCoro::Task<std::optional<QString>> walk(QString archiveName, QList<SessionRecordingSummary> selected, AddSession add);
    QCoro::Task<bool> addInterop(InteropExportFormat format, const SessionRecordingSummary &session,
                                 InteropArchiveSink &sink, QSet<QString> &usedNames);
    QCoro::Task<bool> addArchive(const SessionRecordingSummary &session, InteropArchiveSink &sink, QSet<QString> &usedNames);
    void clear();

    FileSessionDataExportService *archiveService_;
    SinkOpener openSink_;
    SessionStreamSource &repository_;
    InteropVehiclePreparation preparation_;
    AccountVisibleFilter accountVisible_;

    SessionBulkExportPhase phase_ = SessionBulkExportPhase::idle;
    int completed_ = 0;
    int total_ = 0;
    int exported_ = 0;
    int skipped_ = 0;
    int withHeartRate_ = 0;
    std::optional<SessionBulkExportErrorKind> error_;
    CancelSource cancel_;
};

} // namespace quintrel
