#pragma once

#include "quintrel_core/features/laps/domain/lap_delta_reference_lap.h"
#include "quintrel_core/features/session/domain/session_lap_summary.h"
#include "quintrel_core/features/settings/domain/delta_reference_kind.h"
#include "quintrel_core/platform/json.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quintrel {

struct SessionRecordingSummary;
class SessionStreamSource;
using SessionRecordingSummaryPtr = std::shared_ptr<const SessionRecordingSummary>;
using LapDeltaReferenceLapPtr = std::shared_ptr<const LapDeltaReferenceLap>;

enum class DeltaReferenceScope { trackDay, allTime };

// The user's choice of what deltas are measured against.
struct DeltaReferenceSelection {
    DeltaReferenceKind kind = DeltaReferenceKind::sessionBest;

    Json toJson() const;
    // The kind's name and seven empty components, joined with ":".
    QString cacheKey() const;
    QString toString() const;

    bool operator==(const DeltaReferenceSelection &other) const { return cacheKey() == other.cacheKey(); }
};

inline constexpr DeltaReferenceSelection kSessionBestSelection{DeltaReferenceKind::sessionBest};

size_t qHash(const DeltaReferenceSelection &selection, size_t seed = 0);

// A reference lap from an earlier session; its profile is loaded separately.
struct CarriedOverDeltaReference {
    SessionRecordingSummaryPtr session;
    SessionLapSummary lap;
    LapDeltaReferenceLapPtr profile;

    std::chrono::microseconds duration() const;
    // ":" + session id + ":" + lap number + ":" + start ms + ":" + end ms
    QString referenceKey() const;
    CarriedOverDeltaReference withProfile(LapDeltaReferenceLapPtr loaded) const;
};

struct PreparedDeltaReference {
    DeltaReferenceSelection selection;
    std::optional<CarriedOverDeltaReference> carriedOver;
};

struct DeltaReferenceInputs {
    DeltaReferenceSelection selection;
    std::optional<SessionLapSummary> sessionBestLap;
    // Called only when the session's best lap is needed.
    std::function<LapDeltaReferenceLapPtr()> sessionBestProfile;
    const CarriedOverDeltaReference *carriedOver = nullptr;
    SessionRecordingSummaryPtr session;
};

// The reference in force: a lap, its profile and the session it belongs to.
struct ResolvedDeltaReference {
    DeltaReferenceSelection selection;
    SessionLapSummary lap;
    LapDeltaReferenceLapPtr profile;
    SessionRecordingSummaryPtr session;
};

// The shortest timed lap of at least 1 ms; the first of equal laps.
std::optional<SessionLapSummary> bestTimedLapIn(const QList<SessionLapSummary> &laps);

// The best lap of an earlier session on the same track layout (and car, when asked), within
// the scope; currentStartedAt is the current session's start as an instant.
std::optional<CarriedOverDeltaReference>
selectCarriedOverDeltaReference(const QString &carId, const QString &currentSessionId,
                                const std::optional<QString> &layoutId, bool sameCarOnly,
                                const std::vector<SessionRecordingSummaryPtr> &candidates, DeltaReferenceScope scope,
                                const QDateTime &currentStartedAt, const QString &trackId);

bool carriedOverReferenceOutranks(std::chrono::microseconds carriedOverDuration,
                                  std::optional<std::chrono::microseconds> sessionBestDuration);

std::optional<ResolvedDeltaReference> resolveDeltaReference(const DeltaReferenceInputs &inputs);

struct LapDeltaReferenceProfileLoad {
    int gpsRowCount = 0;
    LapDeltaReferenceLapPtr profile;
};

// Loads the reference session's GPS samples (on a worker for stored sessions) and builds the
// lap's profile there; load failures reach the caller.
QCoro::Task<LapDeltaReferenceProfileLoad> loadLapDeltaReferenceProfile(SessionStreamSource &repository,
                                                                       SessionRecordingSummary session,
                                                                       SessionLapSummary lap);

} // namespace quintrel
