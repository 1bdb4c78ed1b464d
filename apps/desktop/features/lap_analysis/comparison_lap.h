#pragma once

#include "quintrel_core/features/laps/domain/day_optimal_unavailable_reason.h"
#include "quintrel_core/features/session/domain/session_lap_summary.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"

#include "quintrel_core/platform/shared_future.h"

#include <QCoro/QCoroTask>
#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

class CommunityProfileRepository;
class DataShareRepository;
class RuntimeTrackCatalog;
class SessionPlaybackDataSource;

enum class ComparisonLapOrigin { thisSession, ownSession, friendSession, optimalLap, optimalLapToday, videoOptimalToday };

QString enumName(ComparisonLapOrigin origin); // "ownSession"
QString nameOf(ComparisonLapOrigin origin); // "ComparisonLapOrigin.ownSession"
bool isOptimalOrigin(ComparisonLapOrigin origin);

using SessionRecordingSummaryPtr = std::shared_ptr<const SessionRecordingSummary>;

// A lap the workbench can draw, identified by its key: everything held per lap (shown flags,
// colours, recordings, derived data) is filed under it, so a lap rebuilt from a refreshed
// summary keeps its state.
class ComparisonLap {
public:
    ComparisonLap(SessionRecordingSummaryPtr session, SessionLapSummary lap, ComparisonLapOrigin origin,
                  std::optional<QString> ownerUid = std::nullopt, std::optional<QString> ownerDisplayName = std::nullopt);

    const SessionRecordingSummary &session() const { return *m_session; }
    const SessionRecordingSummaryPtr &sharedSession() const { return m_session; }
    const SessionLapSummary &lap() const { return m_lap; }
    ComparisonLapOrigin origin() const { return m_origin; }
    const std::optional<QString> &ownerUid() const { return m_ownerUid; }
    const std::optional<QString> &ownerDisplayName() const { return m_ownerDisplayName; }
    const QString &key() const { return m_key; }

    bool isSameAs(const std::optional<ComparisonLap> &other) const { return other && other->m_key == m_key; }
    QString toString() const { return QStringLiteral("ComparisonLap(") + m_key + u')'; }
    bool operator==(const ComparisonLap &other) const { return m_key == other.m_key; }

private:
    SessionRecordingSummaryPtr m_session;
    SessionLapSummary m_lap;
    ComparisonLapOrigin m_origin;
    std::optional<QString> m_ownerUid;
    std::optional<QString> m_ownerDisplayName;
    QString m_key;
};

inline size_t qHash(const ComparisonLap &lap, size_t seed = 0) { return qHash(lap.key(), seed); }

// Where laps of other sessions may be added from; built once at start-up when the library's
// playback source exists. Without both community repositories friends' laps are not offered.
struct AddComparisonLapSources {
    std::function<QCoro::Task<QList<SessionRecordingSummary>>()> loadSessions;
    SessionPlaybackDataSource *playbackDataSource = nullptr;
    const RuntimeTrackCatalog *catalog = nullptr;
    DataShareRepository *dataShares = nullptr;
    CommunityProfileRepository *profiles = nullptr;
};

// The three stitched laps the add-lap dialog offers; each call starts (or joins) a load that
// yields the lap or none.
struct OptimalLapOffers {
    using Load = std::function<SharedFuture<std::optional<ComparisonLap>>()>;
    Load thisSessionOptimal;
    Load todayOptimal;
    Load todayVideoOptimal;
    // Why today has no optimal lap, once that is known (before it is asked for where it can be).
    std::function<std::optional<DayOptimalUnavailableReason>()> todayUnavailable;
    // True once today's optimal lap came from this session alone (the day has none of its own).
    std::function<bool()> todayAlone;
};

} // namespace quintrel
