#pragma once

#include "quintrel_core/features/session_audio/domain/session_audio_channel_mix.h"

#include <QtCore/QString>

#include <memory>
#include <optional>

namespace quintrel {

// The filter text for a mix; empty plays the channels as recorded (also for a mix that is
// neither a per-channel level nor a symmetric blend, and for gains that are not finite).
QString mpvChannelMixFilter(const SessionAudioChannelMix &mix);
// The value of the player's "af" property.
QString mpvAudioFilterChain(const QString &mixFilter, bool tempo);
bool isMpvAudioFilterFailure(const QString &message);

// Filters libmpv refused once stay out for the rest of the run, in every player. One instance
// is shared by all players of the process.
struct MpvAudioFilterRefusals {
    bool channelMix = false;
    bool tempo = false;
};

// One player's audio filters and how it reacts to libmpv refusing them.
class MpvAudioFilterChain {
public:
    explicit MpvAudioFilterChain(std::shared_ptr<MpvAudioFilterRefusals> refusals);

    // Answers whether the player should show the mix as played as recorded.
    bool setChannelMix(const SessionAudioChannelMix &mix);
    // The chain to write now: refused filters dropped, tempo on unless refused.
    QString nextChain();
    // True when the message is an audio filter refusal whose filter (the mix first, else the tempo)
    // is now dropped: the caller writes nextChain() again and plays on. A refusal handled here is
    // not a player error, so the stage is not retired for it.
    bool noteError(const QString &message);

    const QString &mixFilter() const { return m_mixFilter; }
    std::optional<bool> tempo() const { return m_tempo; }

private:
    std::shared_ptr<MpvAudioFilterRefusals> m_refusals;
    QString m_mixFilter;
    std::optional<bool> m_tempo;
};

} // namespace quintrel
