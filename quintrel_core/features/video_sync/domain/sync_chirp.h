#pragma once

// The sync slate signal the recorder plays: two 600 ms Hann-windowed linear sweeps between
// 2 and 5 kHz, 400 ms apart. The directions of the two sweeps tell the slate's kind. The
// detectors correlate against references rendered from exactly this definition.

#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include <optional>
#include <vector>

namespace quintrel {

enum class SyncChirpDirection { up, down };

class SyncChirp {
public:
    static constexpr qint64 kDurationMicros = 600'000;
    static constexpr double kLowHz = 2000.0;
    static constexpr double kHighHz = 5000.0;

    static SyncChirp defaultSlate(int sampleRate, SyncChirpDirection direction = SyncChirpDirection::up);

    int sampleRate() const { return m_sampleRate; }
    double startFrequencyHz() const { return m_startHz; }
    double endFrequencyHz() const { return m_endHz; }
    qint64 durationMicros() const { return kDurationMicros; }
    int sampleCount() const;

    // The windowed sweep with `phase` radians added; every detector renders phase 0 and pi/2.
    std::vector<float> render(double phase = 0.0) const;

    bool operator==(const SyncChirp &) const = default;

private:
    SyncChirp(int sampleRate, double startHz, double endHz) : m_sampleRate(sampleRate), m_startHz(startHz), m_endHz(endHz) {}

    int m_sampleRate = 0;
    double m_startHz = 0;
    double m_endHz = 0;
};

enum class SyncSlatePattern { legacy, arm, start, stop };

struct SyncSlate {
    static constexpr qint64 kGapMicros = 400'000;
    // Two chirps and the gap: 1.6 s at every rate.
    static constexpr qint64 durationMicros() { return 2 * SyncChirp::kDurationMicros + kGapMicros; }
    static constexpr qint64 durationMs() { return durationMicros() / 1000; }
};

// "arm", "start", "stop"; none for legacy.
std::optional<QString> syncSlatePatternKind(SyncSlatePattern pattern);
SyncChirpDirection syncSlateFirstDirection(SyncSlatePattern pattern);
SyncChirpDirection syncSlateSecondDirection(SyncSlatePattern pattern);
SyncSlatePattern syncSlatePatternForDirections(SyncChirpDirection first, SyncChirpDirection second);
// Exact, case-sensitive; anything unknown is legacy.
SyncSlatePattern syncSlatePatternForKind(const QString &kind);

inline constexpr SyncSlatePattern kAllSyncSlatePatterns[] = {SyncSlatePattern::legacy, SyncSlatePattern::arm,
                                                             SyncSlatePattern::start, SyncSlatePattern::stop};

} // namespace quintrel
