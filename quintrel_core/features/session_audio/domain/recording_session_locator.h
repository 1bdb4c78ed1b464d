#pragma once

#include <QtCore/QtGlobal>

#include <vector>

namespace quintrel {

// Where a session might lie inside a long recording, from its loudness and one activity signal
// (engine rpm or speed). Passed whole to a worker.
struct RecordingLocatorRequest {
    std::vector<float> levels; // the recording's envelope in dB
    int levelBinMs = 100;
    std::vector<qint32> activityMs; // sample times from the session start
    std::vector<float> activityValues;
    qint64 sessionLengthMs = 0;
    double minOverlap = 0.6;
    int maxCandidates = 4;
};

struct RecordingLocatorCandidate {
    qint64 offsetMs = 0; // session start in the recording; negative when the session began first
    double correlation = 0; // coarse, at 2 s bins
    double refinedCorrelation = -1; // best at 500 ms bins, -1 when none
    bool operator==(const RecordingLocatorCandidate &) const = default;
};

struct RecordingLocatorResult {
    std::vector<RecordingLocatorCandidate> candidates; // best first
    double margin = 0;

    bool confident() const;
};

// Pure and self-contained, so it can run on a worker.
RecordingLocatorResult locateSessionInRecording(const RecordingLocatorRequest &request);

// The share of the session's 2 s bins that hold at least one sample.
double activityCoverage(const std::vector<qint32> &activityMs, qint64 sessionLengthMs);

// One activity signal of a session: engine rpm, road speed or GPS speed, in that order of trust.
struct SessionActivitySignal {
    std::vector<qint32> timesMs; // from the session start
    std::vector<float> values;
};

// Tries each signal with at least 100 samples, sparse ones (coverage below 0.6) last: the first
// confident result, else the first with candidates, else the empty result. Pure, for a worker.
RecordingLocatorResult locateSessionBySignals(const std::vector<float> &levels, int levelBinMs,
                                              const std::vector<SessionActivitySignal> &traces,
                                              qint64 sessionLengthMs);

namespace detail {
double locatorPearson(const std::vector<double> &x, const std::vector<double> &y, qint64 lag, qint64 least);
std::vector<double> locatorActivitySeries(const RecordingLocatorRequest &request, qint64 binMs);
std::vector<double> locatorLevelSeries(const RecordingLocatorRequest &request, qint64 binMs);
} // namespace detail

} // namespace quintrel
