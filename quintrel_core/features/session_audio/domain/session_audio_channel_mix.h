#pragma once

#include <QtCore/QHashFunctions>
#include <QtCore/QString>

namespace quintrel {

// 10^(dB / 20).
double dbToGain(double db);

// The per-channel gains of a track as the mix and playback apply them:
// out left = leftToLeft * left + rightToLeft * right, out right = leftToRight * left +
// rightToRight * right, each input taken after its rumble cut.
struct SessionAudioChannelMix {
    double leftToLeft = 1.0;
    double rightToLeft = 0.0;
    double leftToRight = 0.0;
    double rightToRight = 1.0;
    bool leftRumbleCut = false;
    bool rightRumbleCut = false;

    // Played as recorded; consumers recognise it by value.
    static SessionAudioChannelMix identity() { return {}; }
    static SessionAudioChannelMix fromLevels(bool blend, bool leftRumbleCut, bool rightRumbleCut, bool unityCeiling,
                                             double leftDb, double rightDb);

    bool operator==(const SessionAudioChannelMix &) const = default;
    QString toString() const;
};

size_t qHash(const SessionAudioChannelMix &mix, size_t seed = 0) noexcept;

} // namespace quintrel
