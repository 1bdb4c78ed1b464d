#pragma once

// Places a camera clip on a session's timeline by matching the GPS track embedded in the clip
// against the session's GPS samples: a search over offsets around a seed from the GPS clock or
// the clip's wall-clock start, scored by distance and speed, on a worker.
//
// Offsets: video time = session elapsed time + offset, in ms.

#include "quintrel_core/features/video_sync/domain/gpmf_gps_payload.h"

#include <QCoro/QCoroTask>

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>
#include <vector>

namespace quintrel {

class GoProGpsExtractor;
class SessionGpsSample;

enum class GoProGpsSyncConfidence { none, medium, high };

QString goProGpsSyncConfidenceName(GoProGpsSyncConfidence confidence);

struct GoProGpsSyncResult {
    qint64 offsetMs = 0;
    GoProGpsSyncConfidence confidence = GoProGpsSyncConfidence::none;
    int comparedSamples = 0;
    std::optional<double> medianDistanceMetres;
    std::optional<double> p90DistanceMetres;
    std::optional<double> medianSpeedDeltaKph;

    static GoProGpsSyncResult failed() { return {}; }
    bool operator==(const GoProGpsSyncResult &) const = default;
};

// Parallel arrays of one track; speed NaN where unknown.
struct GoProGpsTrace {
    std::vector<double> timeMs;
    std::vector<double> latitude;
    std::vector<double> longitude;
    std::vector<double> speedKph;

    qsizetype size() const { return qsizetype(timeMs.size()); }
    void append(double time, double lat, double lon, double speed);
    bool operator==(const GoProGpsTrace &) const = default;
};

struct GoProOffsetScore {
    qint64 offsetMs = 0;
    int comparedSamples = 0;
    double medianDistanceMetres = 0;
    double p90DistanceMetres = 0;
    double medianSpeedDeltaKph = 0;
    double cost = 0;
    bool operator==(const GoProOffsetScore &) const = default;
};

struct GoProSearchResult {
    GoProOffsetScore best;
    std::optional<GoProOffsetScore> runnerUp;
    int maxComparedSamples = 0;
    bool operator==(const GoProSearchResult &) const = default;
};

struct GoProOffsetSearchOutcome {
    GoProSearchResult coarse;
    GoProSearchResult refined;
};

struct GoProAbsoluteTimeSeed {
    qint64 offsetMs = 0;
    double spreadMs = 0;
    GoProGpsUtcSource source = GoProGpsUtcSource::perFix;
    bool operator==(const GoProAbsoluteTimeSeed &) const = default;
};

// A session GPS sample as the matcher reads it.
struct GoProSessionFix {
    qint64 elapsedMs = 0;
    qint64 timestampMicros = 0;
    double latitude = 0;
    double longitude = 0;
    double speedKph = 0; // NaN when unknown
};

// Pure steps of the search, exposed for their tables of cases.
double goProPercentileOfSorted(const std::vector<double> &sorted, double fraction);
std::optional<GoProOffsetScore> goProScoreOffsetForTesting(const GoProGpsTrace &camera, const GoProGpsTrace &session,
                                                 qint64 offsetMs);
std::optional<GoProSearchResult> goProSearchRangeForTesting(const GoProGpsTrace &camera, const GoProGpsTrace &session,
                                                  qint64 fromMs, qint64 stepMs, qint64 toMs);
std::optional<GoProOffsetSearchOutcome> goProSearchOffsets(const GoProGpsTrace &camera, const GoProGpsTrace &session,
                                                           qint64 fromMs, qint64 toMs);
bool goProUsableCameraFix(const GoProGpsSample &fix);
std::optional<GoProSessionFix> goProUsableSessionFix(const SessionGpsSample &sample);
// Camera fixes sorted by video time, session fixes by elapsed time.
std::optional<GoProAbsoluteTimeSeed> goProAbsoluteTimeSeed(const std::vector<GoProGpsSample> &camera,
                                                           const std::vector<GoProSessionFix> &session);
// At most `limit` fixes, spread evenly over the list.
std::vector<GoProGpsSample> goProDownsample(const std::vector<GoProGpsSample> &fixes, qsizetype limit);

struct GoProEvaluationFacts {
    GoProSearchResult coarse;
    GoProOffsetScore refinedBest;
    std::optional<GoProAbsoluteTimeSeed> utcSeed;
};
struct GoProEvaluationVerdict {
    GoProGpsSyncConfidence confidence = GoProGpsSyncConfidence::none;
    bool uniquePeak = false;
    bool utcReliable = false;
    bool operator==(const GoProEvaluationVerdict &) const = default;
};
GoProEvaluationVerdict goProJudgeEvaluation(const GoProEvaluationFacts &facts);

class GoProGpsSyncDetector {
public:
    explicit GoProGpsSyncDetector(const GoProGpsExtractor &extractor) : m_extractor(extractor) {}

    // wallClockStartMs and sessionStartMs in ms since 1970. Every miss is the failed result;
    // only a failure of the worker reaches the caller.
    QCoro::Task<GoProGpsSyncResult> detect(bool approximateAnchor, QString path,
                                           std::optional<qint64> wallClockStartMs, qint64 sessionStartMs,
                                           QList<SessionGpsSample> sessionSamples) const;

private:
    const GoProGpsExtractor &m_extractor;
};

} // namespace quintrel
