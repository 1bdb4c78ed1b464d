/*
 * Holds binned audio levels and pitch for the alignment ribbon, works out their summary values
 * once when built, and answers how far the audio reaches.
 */
#include "apps/desktop/features/video_sync/presentation/session_video_alignment_audio_envelope.h"

#include "quintrel_core/features/session_audio/data/recording_loudness_envelope.h"

#include <algorithm>

namespace quintrel {

SessionVideoAlignmentAudioEnvelope::SessionVideoAlignmentAudioEnvelope(QString id, int startMs, int binMs,
                                                                       std::vector<float> levels,
                                                                       std::vector<float> pitch,
                                                                       std::optional<int> requestedEndMs)
    : m_id(std::move(id)), m_startMs(startMs), m_binMs(binMs), m_levels(std::move(levels)), m_pitch(std::move(pitch)),
      m_requestedEndMs(requestedEndMs)
{
    // Both are read for every painted column; the envelope never changes, so work them out once.
    double largest = 0;
    // Starting from 0 means negative levels never count, and the fallback to 1.0 keeps the result
    // above 0, so it can be used as a divisor.
    for (const float level : m_levels)
        largest = std::max(largest, double(level));
    m_maxAmplitude = largest > 0 ? largest : 1.0;
    m_hasPitch = std::any_of(m_pitch.begin(), m_pitch.end(), [](float f) { return f > 0; });
}

SessionVideoAlignmentAudioEnvelope
SessionVideoAlignmentAudioEnvelope::fromRecordingLoudness(const RecordingLoudnessEnvelope &envelope, QString id)
{
    std::vector<float> levels;
    levels.reserve(envelope.levels.size());
    // Maps -60..0 dB onto 0..1: -30 dB gives (-30 + 60) / 60 = 0.5, and -75 dB is clamped to 0.
    for (const float db : envelope.levels)
        levels.push_back(std::clamp((db + 60.0f) / 60.0f, 0.0f, 1.0f));
    return SessionVideoAlignmentAudioEnvelope(std::move(id), 0, envelope.binMs, std::move(levels));
}

bool SessionVideoAlignmentAudioEnvelope::reachesFileEnd() const
{
    if (!m_requestedEndMs)
        return false;
    // With audio ending at 5000 ms, a request up to 6500 counts as the file's end (5000 < 5500),
    // but one up to 6000 doesn't.
    return endMs() < qint64(*m_requestedEndMs) - 1000;
}

bool SessionVideoAlignmentAudioEnvelope::covers(qint64 positionMs) const
{
    // For audio from 0 to 60000 ms this accepts 10000 to 50000. At the file's end the upper limit
    // falls away, since no later audio could be loaded.
    if (positionMs < qint64(m_startMs) + 10000)
        return false;
    if (reachesFileEnd())
        return true;
    return positionMs <= endMs() - 10000;
}

} // namespace quintrel
