#pragma once

#include "quintrel_core/features/laps/domain/live_sector_history.h"

#include <QCoro/QCoroTask>
#include <QtCore/QHash>

#include <memory>

namespace quintrel {

// Earlier sessions for the all-time sector history; loadSessions fails when the library
// cannot confirm its list complete.
class SectorHistoryRepository {
public:
    virtual ~SectorHistoryRepository() = default;
    virtual QCoro::Task<QList<SessionRecordingSummary>> loadSessions() = 0;
    virtual QCoro::Task<GpsSampleList> loadGpsSamples(const SessionRecordingSummary &session) = 0;
};

class SectorHistoryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct LiveSectorHistoryTimingRequest {
    std::vector<TrackSectorSplitLine> splitLines;
    SessionRecordingSummary session;
    GpsSampleList gpsSamples;
    QDateTime before;
    int sectorCount = 0;
};

// Finds earlier sessions of the same car on the same layout, re-times their sectors on
// workers and merges the per-sector minima; memoises donors per scope.
class LiveSectorHistoryLoader {
public:
    using VisibleSessions = std::function<QList<SessionRecordingSummary>(QList<SessionRecordingSummary>)>;

    LiveSectorHistoryLoader(std::shared_ptr<SectorHistoryRepository> repository, const RuntimeTrackCatalog &catalog,
                            VisibleSessions visibleSessions = {},
                            SectorDurationsForLaps timing = sectorDurationsMicrosForLaps);

    // Never fails: every failure ends in the empty result with one warning.
    QCoro::Task<LiveSectorHistory> load(QString carId, QString watchedStorageKey, std::optional<QString> layoutId,
                                        std::vector<TrackSectorSplitLine> splitLines, int sectorCount,
                                        QDateTime watchedStartedAt, QString trackId);
    QCoro::Task<SectorBestMicros> computeSectorBests(LiveSectorHistoryTimingRequest request);

    static QString sessionMemoKey(const SessionRecordingSummary &session);

private:
    QCoro::Task<LiveSectorHistory> loadScope(QString carId, QString watchedStorageKey, std::optional<QString> layoutId,
                                             std::vector<TrackSectorSplitLine> splitLines, int sectorCount,
                                             QDateTime watchedStartedAt, QString trackId, qint64 generation);
    QCoro::Task<SectorBestMicros> sectorBestsFor(SessionRecordingSummary donor, QDateTime limit, qint64 generation,
                                                 std::vector<TrackSectorSplitLine> splitLines, int sectorCount);

    std::shared_ptr<SectorHistoryRepository> repository_;
    const RuntimeTrackCatalog &catalog_;
    VisibleSessions visibleSessions_;
    SectorDurationsForLaps timing_;
    QHash<QString, SectorBestMicros> memo_;
    std::optional<QString> scopeKey_;
    qint64 generation_ = 0;
};

} // namespace quintrel
