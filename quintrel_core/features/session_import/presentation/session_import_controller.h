#pragma once

#include "quintrel_core/features/session/domain/imported_session_sink.h"
#include "quintrel_core/features/session_import/data/imported_session_writer.h"
#include "quintrel_core/features/session_import/domain/import_warning.h"
#include "quintrel_core/features/session_import/domain/picked_import_files.h"
#include "quintrel_core/features/session_import/presentation/session_import_item.h"
#include "quintrel_core/features/settings/domain/track_car.h"
#include "quintrel_core/features/tracks/domain/test_track.h"
#include "quintrel_core/platform/change_notifier.h"
#include "quintrel_core/platform/serial_queue.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quintrel {

enum class SessionImportPhase { idle, loading, review, importing, complete, failed };
// diskFull: writing an item failed for want of free space.
enum class SessionImportErrorKind { noImportableSessions, readFailed, importFailed, diskFull };

// View model of the log import: picks and analyses files, holds the reviewed items and writes
// them one unit of work at a time. Everything runs on the UI thread except parsing.
class SessionImportController : public ChangeNotifier {
public:
    using CarLoader = std::function<QCoro::Task<QList<TrackCar>>()>;
    using TrackLoader = std::function<QCoro::Task<std::vector<TestTrack>>()>;
    // None or an empty list when nothing was picked.
    using FilePicker = std::function<QCoro::Task<std::optional<QList<PickedImportBytes>>>()>;

    // The import's tracks: the catalogue's, then the account's custom tracks (none when `custom`
    // is empty), read afresh on every call.
    static TrackLoader catalogueThenCustomTracks(TrackLoader catalogue, TrackLoader custom);

    // clock: for session ids and the start of logs without one.
    SessionImportController(CarLoader cars, TrackLoader tracks, std::shared_ptr<ImportedSessionSink> sink,
                            FilePicker picker, const Clock &clock);

    SessionImportPhase phase() const { return m_phase; }
    std::optional<SessionImportErrorKind> errorKind() const { return m_errorKind; }
    int importedCount() const { return m_importedCount; }
    const QList<SessionImportItemPtr> &items() const { return m_items; }
    const QList<ImportWarning> &warnings() const { return m_warnings; }
    const std::vector<TestTrack> &tracks() const { return m_tracks; }
    const QList<TrackCar> &cars() const { return m_cars; }
    const std::optional<TrackCar> &selectedCar() const { return m_selectedCar; }

    bool canImport() const { return importTotal() > 0; }
    int importTotal() const;

    QCoro::Task<> pickAndAnalyze();
    // Writes every included, importable item; does nothing outside the review.
    QCoro::Task<> importAll();
    void reset();

    void setIncluded(qsizetype index, bool included);
    void setChannelMapping(qsizetype index, const ImportChannelMapping &mapping);
    void setStartedAt(const SessionImportItemPtr &item, const QDateTime &startedAt);
    void selectTrack(qsizetype index, const TestTrack &track);
    void selectCar(const TrackCar &car);

    // How a preview is computed; a worker in production, replaceable so tests control the timing.
    using LapPreviewRunner = std::function<QCoro::Task<ImportLapPreview>(ImportLapPreviewInput)>;
    void setLapPreviewRunner(LapPreviewRunner runner) { m_runLapPreview = std::move(runner); }

    // Lower-case extension for logs: "none" without one, "other" for anything unusual.
    static QString extensionForLog(const QString &fileName);

private:
    QCoro::Task<> enqueue(std::function<QCoro::Task<>()> unit);
    QCoro::Task<> runAnalysis(qint64 token);
    QCoro::Task<> analyze(QList<PickedImportBytes> picked, Json &progress, qint64 token);
    QCoro::Task<QList<SessionRecordingSummary>> existingSessionsForDuplicateCheck();
    QCoro::Task<> importAllReviewed();
    void clearBatch();
    void scheduleLapPreview(const SessionImportItemPtr &item);
    QCoro::Task<> runLapPreview(std::weak_ptr<bool> alive, SessionImportItemPtr item, quint64 revision, TestTrack track,
                                ImportLapPreviewInput input);

    CarLoader m_loadCars;
    TrackLoader m_loadTracks;
    std::shared_ptr<ImportedSessionSink> m_sink;
    FilePicker m_pick;
    ImportedSessionWriter m_writer;

    SessionImportPhase m_phase = SessionImportPhase::idle;
    std::optional<SessionImportErrorKind> m_errorKind;
    int m_importedCount = 0;
    QList<SessionImportItemPtr> m_items;
    QList<ImportWarning> m_warnings;
    std::vector<TestTrack> m_tracks;
    QList<TrackCar> m_cars;
    std::optional<TrackCar> m_selectedCar;
    qint64 m_generation = 0;
    SerialQueue m_queue;
    LapPreviewRunner m_runLapPreview;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
