// The band's sound: which tile is heard, and each clip's own sound settings, read ahead of a cut.

#include "apps/desktop/features/lap_analysis/video/lap_video_pair_state.h"

#include "apps/desktop/features/lap_analysis/video/lap_video_band_log.h"

#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/start_detached.h"

#include <algorithm>

namespace quintrel {

// The chosen tile is heard while it is shown, then the analysed lap, then the first tile. A choice
// whose lap leaves the band is kept, so the sound returns to it when the lap does.
std::optional<QString> LapVideoPairState::audibleEntryId() const
{
    const auto entries = shown();
    const auto has = [&](const QString &id) {
        return std::any_of(entries.begin(), entries.end(), [&](const LapVideoEntry &e) { return e.id() == id; });
    };
    if (m_listenChoice && has(*m_listenChoice))
        return m_listenChoice;
    if (has(analyzedId()))
        return analyzedId();
    if (entries.isEmpty())
        return std::nullopt;
    return entries.front().id();
}

void LapVideoPairState::listenTo(const QString &entryId)
{
    if (audibleEntryId() == entryId)
        return;
    // This loop only writes the log. The choice below is stored even for an id that is not shown
    // and then takes effect once it is.
    for (const auto &entry : shown()) {
        if (entry.id() != entryId)
            continue;
        lapVideoBandLog().info(QStringLiteral("Lap analysis sound moved to another lap."),
                       Json{{"session", lapVideoBandText(m_inputs.session.id)},
                            {"lap", entry.lap.number},
                            {"optimal", entry.optimalPlan != nullptr}});
    }
    m_listenChoice = entryId;
    requestRebuild();
    applyAudibility();
}

void LapVideoPairState::applyAudibility()
{
    const auto heard = audibleEntryId();
    for (const auto &entry : shown()) {
        const auto side = sideFor(entry.id());
        if (!side)
            continue;
        const bool audible = heard == entry.id();
        // Read before setMuted(), because a plain player is touched only when its state changes.
        // Repeated calls therefore do not read the clip's sound again, whereas a stage is told
        // each time.
        const bool wasMuted = side->isMuted();
        side->setMuted(!audible);
        if (auto *stage = side->stage()) {
            startDetached(stage->setAudible(audible, m_services.audioRuntime,
                                            entry.session ? *entry.session : m_inputs.session));
        } else if (wasMuted != side->isMuted()) {
            if (side->isMuted()) {
                if (const auto player = side->player())
                    startDetached(player->setVolume(0));
            } else {
                startDetached(applyClipSound(side));
            }
        }
    }
}

QCoro::Task<> LapVideoPairState::applyClipSound(SidePtr side)
{
    // Without an installed session audio runtime every clip plays as recorded.
    if (side->stage() || side->isMuted() || !side->player() || !side->currentClip())
        co_return;
    const auto alive = m_alive;
    // Player, clip and session are copied before the first wait, both to keep them alive and to
    // notice afterwards that the tile has moved on.
    const auto player = side->player();
    const SessionVideoClip clip = *side->currentClip();
    const SessionRecordingSummary session = side->session() ? *side->session() : m_inputs.session;
    const QString key = clipSoundKey(session, clip);
    // A read still under way finishes uncached; a cached sound serves this one cut.
    m_clipSoundReads.remove(key);
    std::optional<SessionClipSound> sound;
    if (const auto cached = m_clipSounds.find(key); cached != m_clipSounds.end()) {
        sound = *cached;
        m_clipSounds.erase(cached);
    } else {
        auto reading = readClipSound(session, clip);
        sound = co_await reading;
    }
    // During the read the tile may have been muted, given another player or cut to another clip;
    // this sound would then land on the wrong footage.
    if (!*alive || !m_shown || side->isMuted() || side->player() != player || side->currentClip() != clip)
        co_return;
    // Turns a factor from 0 to 1 into the player's percentage: 0.8 becomes 80, and 1.4 is held at
    // 100.
    co_await player->setVolume(std::clamp(sound->volume, 0.0, 1.0) * 100.0);
    // Setting the volume suspends again, so the state is checked once more before the mix goes to
    // the same player.
    if (!*alive || side->isMuted() || side->player() != player)
        co_return;
    co_await player->setChannelMix(sound->mix);
    if (*alive && *sound != SessionClipSound::asRecorded()) {
        lapVideoBandLog().debug(QStringLiteral("Lap tile plays its clip's sound settings."),
                        Json{{"role", lapVideoBandText(side->role())}, {"channelMixed", sound->mix != SessionAudioChannelMix{}}});
    }
}

QString LapVideoPairState::clipSoundKey(const SessionRecordingSummary &session, const SessionVideoClip &clip)
{
    // Chapters of one group have separate entries: session s1, group g2 and chapter 0 give
    // s1/g2/0.
    return session.id + QLatin1Char('/') + clip.groupId + QLatin1Char('/') + QString::number(clip.chapterIndex);
}

QCoro::Task<SessionClipSound> LapVideoPairState::readClipSound(SessionRecordingSummary session, SessionVideoClip clip)
{
    // A supplied clipSound service takes precedence; the audio runtime is asked only without one.
    if (m_services.clipSound) {
        auto reading = m_services.clipSound(std::move(session), std::move(clip));
        co_return co_await std::move(reading);
    }
    auto reading = resolveSessionClipSound(m_services.audioRuntime, std::move(session), clip.chapterIndex, clip.groupId);
    co_return co_await std::move(reading);
}

void LapVideoPairState::readClipSoundAhead(const SessionRecordingSummary &session, const SessionVideoClip &clip)
{
    const QString key = clipSoundKey(session, clip);
    if (m_clipSounds.contains(key) || m_clipSoundReads.contains(key))
        return;
    // The token marks this read as the current one for its key. When applyClipSound() removes the
    // key, or a later read replaces the token, this result no longer matches and is not cached.
    const quint64 token = ++m_clipSoundReadTokens;
    m_clipSoundReads.insert(key, token);
    // The lambda captures nothing and takes all it needs as parameters. Parameters are kept in the
    // coroutine's frame, while captures would vanish with the temporary lambda at the end of this
    // statement, before the read resumes.
    startDetached([](LapVideoPairState *self, std::shared_ptr<bool> alive, QString key, quint64 token,
                     QCoro::Task<SessionClipSound> reading) -> QCoro::Task<> {
        try {
            const SessionClipSound sound = co_await std::move(reading);
            if (!*alive || self->m_clipSoundReads.value(key) != token)
                co_return;
            self->m_clipSoundReads.remove(key);
            self->m_clipSounds.insert(key, sound);
        } catch (...) {
            const QString type = ErrorInfo::current().typeName;
            if (!*alive)
                co_return;
            // A failed read clears its own mark only, so the key can be read again without
            // disturbing a newer read.
            if (self->m_clipSoundReads.value(key) == token)
                self->m_clipSoundReads.remove(key);
            lapVideoBandLog().debug(QStringLiteral("Could not read the next cut's sound settings ahead of it."), Json{{"type", toStd(type)}});
        }
    }(this, m_alive, key, token, readClipSound(session, clip)));
}

} // namespace quintrel
