#pragma once

#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include <memory>
#include <optional>
#include <vector>

namespace quintrel {

struct RecordingLoudnessEnvelope;

// One point of an alignment trace: a time on the session timeline and its value.
struct SessionVideoAlignmentPoint {
    int timeMs = 0;
    double value = 0;

    bool operator==(const SessionVideoAlignmentPoint &) const = default;
};

using SessionVideoAlignmentTrace = std::shared_ptr<const std::vector<SessionVideoAlignmentPoint>>;

// Audio levels (and engine pitch) of a stretch of the media being aligned, binned from
// startMs in the media file. Immutable; the ribbon compares envelopes by identity.
class SessionVideoAlignmentAudioEnvelope {
public:
    SessionVideoAlignmentAudioEnvelope(QString id, int startMs, int binMs, std::vector<float> levels,
                                       std::vector<float> pitch = {}, std::optional<int> requestedEndMs = {});

    // Levels from dB: -60 dB and below draw nothing, 0 dB and above full height.
    static SessionVideoAlignmentAudioEnvelope fromRecordingLoudness(const RecordingLoudnessEnvelope &envelope,
                                                                    QString id);

    const QString &id() const { return m_id; }
    int startMs() const { return m_startMs; }
    int binMs() const { return m_binMs; }
    const std::vector<float> &levels() const { return m_levels; }
    const std::vector<float> &pitch() const { return m_pitch; }
    std::optional<int> requestedEndMs() const { return m_requestedEndMs; }
    int count() const { return static_cast<int>(m_levels.size()); }
    // No bins to draw: empty, or a bin width that cannot place one.
    bool isEmpty() const { return m_levels.empty() || m_binMs <= 0; }

    bool hasPitch() const { return m_hasPitch; }
    // The largest level, 1.0 when none is above 0.
    double maxAmplitude() const { return m_maxAmplitude; }

    // The audio came back more than a second short of the window asked for.
    bool reachesFileEnd() const;
    // Whether a window around position still lies inside, keeping 10 s of margin.
    bool covers(qint64 positionMs) const;

    bool operator==(const SessionVideoAlignmentAudioEnvelope &) const = default;

private:
    qint64 endMs() const { return qint64(m_startMs) + qint64(m_binMs) * count(); }

    QString m_id;
    int m_startMs;
    int m_binMs;
    std::vector<float> m_levels;
    std::vector<float> m_pitch;
    std::optional<int> m_requestedEndMs;
    bool m_hasPitch = false;
    double m_maxAmplitude = 1.0;
};

using SessionVideoAlignmentAudioEnvelopePtr = std::shared_ptr<const SessionVideoAlignmentAudioEnvelope>;

} // namespace quintrel
