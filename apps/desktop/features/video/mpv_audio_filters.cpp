/*
 * Turns a stereo channel mix into libmpv audio filter text and tracks which filters a player may
 * still use after a refusal. The mix becomes equalizer terms for rumble and level, with a mono
 * round trip when both outputs carry the same blend. MpvAudioFilterChain stores that text in
 * setChannelMix and joins it with the tempo filter in nextChain; noteError goes by what these two
 * left behind to pick the filter to blame. Refusals sit in an object shared between players, so
 * one player's refusal changes the next chain of the others.
 */
#include "apps/desktop/features/video/mpv_audio_filters.h"

#include "quintrel_core/platform/logging/app_log.h"

#include <QtCore/QStringList>

#include <cmath>

namespace quintrel {

namespace {

struct RumbleBand {
    const char *centre;
    const char *width;
    const char *gain;
};
constexpr RumbleBand rumbleBands[] = {{"30", "1.5", "-21"}, {"55", "1.3", "-9"}, {"100", "0.6", "-3"}};

// With a null channel the terms carry no c option, and the equalizer acts on every channel.
void appendRumble(QStringList &terms, const char *channel)
{
    for (const auto &band : rumbleBands) {
        QString term = QStringLiteral("equalizer=f=%1:t=o:w=%2:g=%3")
                           .arg(QLatin1String(band.centre), QLatin1String(band.width), QLatin1String(band.gain));
        if (channel)
            term += QStringLiteral(":c=") + QLatin1String(channel);
        terms.append(term);
    }
}

void appendLevel(QStringList &terms, double level, const char *channel)
{
    // A level of 0.5 becomes -6.0206 dB; a level of 1 becomes 0 dB and adds no term. Zero has no
    // finite logarithm, so zero and below count as -120 dB.
    const double db = level > 0 ? 20.0 * std::log10(level) : -120.0;
    if (std::abs(db) < 0.0005)
        return;
    // A 20-octave band around 1 kHz acts as a flat gain.
    terms.append(QStringLiteral("equalizer=f=1000:t=o:w=20:g=%1:c=%2").arg(QString::number(db, 'f', 4), QLatin1String(channel)));
}

} // namespace

QString mpvChannelMixFilter(const SessionAudioChannelMix &mix)
{
    if (mix == SessionAudioChannelMix::identity())
        return {};
    // NaN would write -120 dB and mute its channel, infinity a gain the equalizer refuses.
    for (const double gain : {mix.leftToLeft, mix.rightToLeft, mix.leftToRight, mix.rightToRight}) {
        if (!std::isfinite(gain)) {
            AppLog::of("desktop.video.playback")
                .warning(QStringLiteral("Channel mix gain is not a number; playing the channels as recorded"));
            return {};
        }
    }
    double left = 0;
    double right = 0;
    bool mono = false;
    if (mix.rightToLeft == 0 && mix.leftToRight == 0) {
        left = mix.leftToLeft;
        right = mix.rightToRight;
    } else if (mix.leftToLeft == mix.leftToRight && mix.rightToLeft == mix.rightToRight) {
        // Both outputs get the same blend here. Four gains of 0.5 make both levels 1, so no level
        // term is added and the mono and stereo steps alone do the blending.
        left = 2 * mix.leftToLeft;
        right = 2 * mix.rightToRight;
        mono = true;
    } else {
        // Any other matrix is dropped whole, its rumble cuts included.
        return {};
    }
    QStringList terms;
    if (mix.leftRumbleCut && mix.rightRumbleCut) {
        appendRumble(terms, nullptr);
    } else {
        if (mix.leftRumbleCut)
            appendRumble(terms, "FL");
        if (mix.rightRumbleCut)
            appendRumble(terms, "FR");
    }
    appendLevel(terms, left, "FL");
    appendLevel(terms, right, "FR");
    QStringList parts;
    if (!terms.isEmpty()) {
        parts.append(QStringLiteral("format=format=floatp"));
        // The brackets keep the commas between terms from splitting libmpv's own filter list.
        parts.append(QStringLiteral("lavfi=[") + terms.join(',') + ']');
    }
    if (mono) {
        parts.append(QStringLiteral("format=channels=mono"));
        parts.append(QStringLiteral("format=channels=stereo"));
    }
    return parts.join(',');
}

QString mpvAudioFilterChain(const QString &mixFilter, bool tempo)
{
    QStringList parts;
    if (!mixFilter.isEmpty())
        parts.append(mixFilter);
    if (tempo)
        parts.append(QStringLiteral("format=format=float,scaletempo"));
    return parts.join(',');
}

bool isMpvAudioFilterFailure(const QString &message)
{
    return message.toLower().contains(QLatin1String("audio filter"));
}

MpvAudioFilterChain::MpvAudioFilterChain(std::shared_ptr<MpvAudioFilterRefusals> refusals)
    : m_refusals(std::move(refusals))
{
}

bool MpvAudioFilterChain::setChannelMix(const SessionAudioChannelMix &mix)
{
    m_mixFilter = m_refusals->channelMix ? QString() : mpvChannelMixFilter(mix);
    return m_mixFilter.isEmpty();
}

QString MpvAudioFilterChain::nextChain()
{
    // Another player may have set the flag since setChannelMix ran.
    if (m_refusals->channelMix)
        m_mixFilter.clear();
    // Kept for noteError: it is unset until the first call, and until then the tempo filter cannot
    // be blamed.
    m_tempo = !m_refusals->tempo;
    return mpvAudioFilterChain(m_mixFilter, *m_tempo);
}

bool MpvAudioFilterChain::noteError(const QString &message)
{
    if (!isMpvAudioFilterFailure(message))
        return false;
    auto &log = AppLog::of("desktop.video.playback");
    if (!m_mixFilter.isEmpty()) {
        m_mixFilter.clear();
        // When another player met the refusal first, this one still drops its filter and answers
        // true, but the warning is not repeated.
        if (!m_refusals->channelMix) {
            m_refusals->channelMix = true;
            log.warning(QStringLiteral("libmpv refused the channel mix filter; desktop playback plays channels as "
                                       "recorded for the rest of this run"));
        }
        return true;
    }
    if (m_tempo == true) {
        if (!m_refusals->tempo) {
            m_refusals->tempo = true;
            log.warning(QStringLiteral("libmpv refused the tempo filter; desktop playback changes speed with its own "
                                       "filter for the rest of this run"));
        }
        return true;
    }
    // No filter of ours to blame: the player treats it as any other error.
    return false;
}

} // namespace quintrel
