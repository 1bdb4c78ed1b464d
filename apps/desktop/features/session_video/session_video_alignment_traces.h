#pragma once

#include "apps/desktop/features/video_sync/presentation/session_video_alignment_audio_envelope.h"

#include <QtCore/QtGlobal>

#include <vector>

namespace quintrel {

class SessionPlaybackData;

// Peak per 200 ms bin, over samples in their stored order: a bin is the time divided by 200
// toward zero, each point sits at its bin's centre, and samples out of order open a new point
// whenever the bin changes.
class SessionVideoAlignmentPeakBins {
public:
    static constexpr qint64 kBinMs = 200;

    void add(qint64 timeMs, double value);
    std::vector<SessionVideoAlignmentPoint> take();

private:
    void emitOpen();

    std::vector<SessionVideoAlignmentPoint> m_points;
    bool m_open = false;
    qint64 m_bin = 0;
    double m_peak = 0;
};

// The largest value, never below 1; values that are not numbers are ignored.
double sessionVideoAlignmentMaximum(const std::vector<SessionVideoAlignmentPoint> &points);

// The speed (km/h, positioned GPS rows) and engine (rpm, vehicle samples shifted by the phone
// clock lag) traces the alignment ribbon draws under a clip's sound.
struct SessionVideoAlignmentTraces {
    SessionVideoAlignmentTrace speed;
    double speedMax = 1;
    SessionVideoAlignmentTrace engine;
    double engineMax = 1;
};

SessionVideoAlignmentTraces sessionVideoAlignmentTraces(const SessionPlaybackData &data);

} // namespace quintrel
