/*
 * Turns per-channel levels in dB into the gains that mix a track's two inputs into its two
 * outputs, and gives such a mix a text form and a hash.
 */
#include "quintrel_core/features/session_audio/domain/session_audio_channel_mix.h"

#include "quintrel_core/platform/number_text.h"

#include <algorithm>
#include <cmath>

namespace quintrel {

double dbToGain(double db)
{
    return std::pow(10.0, db / 20.0);
}

SessionAudioChannelMix SessionAudioChannelMix::fromLevels(bool blend, bool leftRumbleCut, bool rightRumbleCut,
                                                          bool unityCeiling, double leftDb, double rightDb)
{
    double gL = dbToGain(leftDb);
    double gR = dbToGain(rightDb);
    // The ceiling only affects boosts: +6 dB, a gain of about 2, becomes 1, while -6 dB stays at
    // about 0.5.
    if (unityCeiling) {
        gL = std::min(gL, 1.0);
        gR = std::min(gR, 1.0);
    }
    if (!blend)
        return {gL, 0.0, 0.0, gR, leftRumbleCut, rightRumbleCut};
    // Each output takes half of both inputs, so two full-scale channels at gain 1 add up to at
    // most 1.
    return {gL / 2, gR / 2, gL / 2, gR / 2, leftRumbleCut, rightRumbleCut};
}

QString SessionAudioChannelMix::toString() const
{
    const auto flag = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
    return QStringLiteral("SessionAudioChannelMix(%1, %2, %3, %4, cut: %5/%6)")
        .arg(shortestDouble(leftToLeft), shortestDouble(rightToLeft), shortestDouble(leftToRight),
             shortestDouble(rightToRight), flag(leftRumbleCut), flag(rightRumbleCut));
}

size_t qHash(const SessionAudioChannelMix &mix, size_t seed) noexcept
{
    // Covers the fields that the defaulted equality compares, so equal mixes hash alike; a new
    // field belongs here too.
    return qHashMulti(seed, mix.leftToLeft, mix.rightToLeft, mix.leftToRight, mix.rightToRight, mix.leftRumbleCut,
                      mix.rightRumbleCut);
}

} // namespace quintrel
