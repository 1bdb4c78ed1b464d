#pragma once

#include "quintrel_core/features/coaching/domain/recorded_coaching_lap_trace_builder.h"
#include "quintrel_core/features/laps/domain/day_optimal_unavailable_reason.h"
#include "quintrel_core/features/laps/domain/session_optimal_lap_analyzer.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/settings/domain/coast_profile.h"
#include "quintrel_core/features/tracks/domain/track_start_finish_line.h"

#include <QtCore/QDate>
#include <QtCore/QList>
#include <QtCore/QString>

#include <chrono>
#include <list>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quintrel {

class Clock;
class GpsSampleTable;
class ObdSampleTable;
class RuntimeTrackCatalog;
struct SessionRecordingSummary;

// One day of one track layout and car. The day is a calendar date: a session's start counts
// by its own year, month and day, as stored.
struct DayOptimalLapScope {
    QString trackId;
    std::optional<QString> layoutId;
    QString carId;
    QDate day;

    // A session without a layout takes the catalogue's layout for its track.
    static DayOptimalLapScope forSession(const SessionRecordingSummary &session, const RuntimeTrackCatalog &catalog);

    // Sessions of the scope's layout and car whose start falls on its day.
    bool includesSession(const SessionRecordingSummary &session, const RuntimeTrackCatalog &catalog) const;
    QString cacheKey() const;

    bool operator==(const DayOptimalLapScope &) const = default;
};

// The sessions one day's optimal lap is made of: the anchor, then every other session of its
// scope in the order given (told apart by storage key). Every screen that offers a day's optimal
// lap decides by this: a day of the anchor alone has none of its own, only the anchor's.
struct DayOptimalLapDay {
    static constexpr size_t kMinSessions = 2;
    std::vector<SessionRecordingSummary> sessions;
    bool hasOwnOptimalLap() const { return sessions.size() >= kMinSessions; }
};
DayOptimalLapDay dayOptimalLapDayOf(const SessionRecordingSummary &anchor, const QList<SessionRecordingSummary> &sessions,
                                    const RuntimeTrackCatalog &catalog);

// The reason of an unavailable day analysis; none while it is available.
std::optional<DayOptimalUnavailableReason> dayOptimalUnavailableReasonOf(const SessionOptimalLapAnalysis &analysis);

struct DayOptimalSessionInput {
    QString sessionKey;
    std::vector<SessionLapSummary> laps;
    std::shared_ptr<const GpsSampleTable> gps;
    std::shared_ptr<const ObdSampleTable> obd;
    CoastProfile coast;
    VehicleType vehicleType = VehicleType::car;
    // The laps' coaching traces when they were already built from these very inputs (a
    // session's page has them); built by the run when null.
    std::shared_ptr<const RecordedCoachingLapTraces> coachingTraces;
};

struct DayOptimalSectionSourceWindow {
    QString sessionKey;
    int lapNumber = 0;
    qint64 startMs = 0;
    qint64 endMs = 0;
    bool operator==(const DayOptimalSectionSourceWindow &) const = default;
};

struct DayOptimalSectionCandidate {
    DayOptimalSectionSourceWindow window;
    std::chrono::microseconds sectionTime{0};
    bool operator==(const DayOptimalSectionCandidate &) const = default;
};

struct DayOptimalLapAnalysis {
    SessionOptimalLapAnalysis optimal;
    std::vector<QString> sectionSessionKeys;
    std::vector<std::optional<DayOptimalSectionSourceWindow>> sectionSourceWindows;
    std::vector<std::vector<DayOptimalSectionCandidate>> sectionCandidates;
    std::optional<QString> referenceSessionKey;
    std::vector<QString> contributingSessionKeys;
    int usableLapCount = 0;
    QString sessionsFingerprint;

    static DayOptimalLapAnalysis unavailable(OptimalLapUnavailableReason reason, const QString &fingerprint, int usableLapCount);
    // (lap number, session key) that supplies a section.
    std::optional<std::pair<int, QString>> sourceForSection(int index) const;
    bool operator==(const DayOptimalLapAnalysis &) const = default;
};

// Changes whenever a session, its laps or its save stamp change.
QString dayOptimalSessionsFingerprint(const std::vector<SessionRecordingSummary> &sessions);

// The day analysis in small steps: one per session, one per usable lap, then the result.
class DayOptimalLapAnalysisRun {
public:
    DayOptimalLapAnalysisRun(QString fingerprint, std::vector<TrackSectorSplitLine> splitLines, std::vector<DayOptimalSessionInput> inputs);
    DayOptimalLapAnalysisRun(DayOptimalLapAnalysisRun &&) noexcept;
    DayOptimalLapAnalysisRun(const DayOptimalLapAnalysisRun &) = delete;
    ~DayOptimalLapAnalysisRun();

    // Runs steps until done or the budget has passed since the call (checked after each step).
    bool advance(std::chrono::milliseconds budget, const Clock &clock);
    bool isFinished() const { return m_result.has_value(); }
    // Throws std::logic_error before the run has finished.
    const DayOptimalLapAnalysis &result() const;

private:
    struct Tagged;
    void step();
    void finishSections();

    QString m_fingerprint;
    std::vector<TrackSectorSplitLine> m_splitLines;
    std::vector<DayOptimalSessionInput> m_inputs;
    std::vector<Tagged> m_tagged;
    size_t m_nextInput = 0;
    size_t m_nextLap = 0;
    bool m_sectionsReady = false;
    std::vector<TrackSectorSplitLine> m_sectionLines;
    std::vector<double> m_cutDistances;
    size_t m_reference = 0;
    std::optional<DayOptimalLapAnalysis> m_result;
};

struct DayOptimalLapAnalyzer {
    DayOptimalLapAnalysisRun analysisRun(QString fingerprint, std::vector<TrackSectorSplitLine> splitLines,
                                         std::vector<DayOptimalSessionInput> inputs) const;
};

class DayOptimalLapCache {
public:
    virtual ~DayOptimalLapCache() = default;
    virtual std::optional<DayOptimalLapAnalysis> get(const QString &key, const QString &fingerprint) = 0;
    virtual void put(const QString &key, const DayOptimalLapAnalysis &analysis) = 0;
};

// The eight most recently used day analyses.
class InMemoryDayOptimalLapCache final : public DayOptimalLapCache {
public:
    static constexpr size_t capacity = 8;
    std::optional<DayOptimalLapAnalysis> get(const QString &key, const QString &fingerprint) override;
    void put(const QString &key, const DayOptimalLapAnalysis &analysis) override;

private:
    std::list<std::pair<QString, DayOptimalLapAnalysis>> m_entries; // oldest first
};

} // namespace quintrel
