/*
 * Turns one lap tile's video player into a playback stage that others can follow. Player changes,
 * clip changes and aims run through publish(), which feeds two notifiers: a lifecycle that changes
 * rarely and a playhead that moves with the picture. Sound takes a separate path: the setters
 * store what is wanted and applySound() sends the player what differs from the last values sent.
 * While the tile is audible, a session audio binding may drive that sound through a seat, which is
 * retired when the tile falls silent or closes.
 */
#include "apps/desktop/features/lap_analysis/video/lap_tile_stage.h"

#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/start_detached.h"

#include <algorithm>
#include <cmath>

namespace quintrel {

namespace {

AppLogger &stageLog()
{
    return AppLog::of("desktop.lap_analysis.video");
}

} // namespace

// The stage as one audible period's binding sees it; once retired it reaches the stage no more.
class LapTileBindingSeat final : public SessionAudioPlaybackHost {
public:
    explicit LapTileBindingSeat(LapTileStage &stage) : m_stage(stage) {}
    // The binding may still call its host while it closes. From here on the seat drops sound
    // changes, reports itself muted and offers no companions; lifecycle, playhead, rate and
    // decoder request are still read from the stage.
    void retire() { m_retired = true; }

    ValueNotifier<SessionVideoStageSnapshot> &lifecycle() override { return m_stage.lifecycle(); }
    ValueNotifier<SessionVideoPlayheadSnapshot> &playhead() override { return m_stage.playhead(); }
    SessionVideoStageCompanions *companions() override { return m_retired ? nullptr : m_stage.companions(); }
    bool monitoringMuted() const override { return m_retired || m_stage.monitoringMuted(); }
    double playbackRate() const override { return m_stage.playbackRate(); }
    std::optional<SessionVideoDecoderRequest> stageDecoderRequest() const override { return m_stage.stageDecoderRequest(); }
    QCoro::Task<> setStageAudioVolume(double volume) override
    {
        if (!m_retired)
            co_await m_stage.setStageAudioVolume(volume);
    }
    QCoro::Task<> setStageAudioChannelMix(SessionAudioChannelMix mix) override
    {
        if (!m_retired)
            co_await m_stage.setStageAudioChannelMix(mix);
    }
    QCoro::Task<> setExternalAudioEnabled(bool enabled) override
    {
        if (!m_retired)
            co_await m_stage.setExternalAudioEnabled(enabled);
    }

private:
    LapTileStage &m_stage;
    bool m_retired = false;
};

LapTileStage::LapTileStage(SessionVideoFilePlayerFactory companionPlayers, QString role, TimerService &timers,
                           const Clock &clock, SessionVideoDecoderLedger::MachineFacts facts)
    : m_role(std::move(role)),
      m_companions(std::make_shared<SessionVideoCompanionDecoders>(std::move(facts), std::move(companionPlayers), timers,
                                                                   clock, kCompanionSeekIntervalMs))
{
    m_companions->attach(*this);
}

// Suspended coroutines hold a copy of the alive flag and check it before they touch members again.
// Companions are disposed of at once, since a destructor can't await; after close() that is left
// to the coroutine, which holds its own reference.
LapTileStage::~LapTileStage()
{
    *m_alive = false;
    m_playerChanges.cancel();
    if (!m_closed) {
        m_closed = true;
        m_companions->dispose();
    }
}

void LapTileStage::attachPlayer(std::shared_ptr<LapVideoPlayer> player)
{
    if (m_closed || player == m_player)
        return;
    m_playerChanges.cancel();
    m_player = std::move(player);
    m_surface = m_player ? std::make_shared<LapVideoPlayerSurface>(m_player) : nullptr;
    // Lets followers notice a new player even when phase, clip and playing state stay the same.
    ++m_playerEpoch;
    // The new player has been sent nothing yet; with the old values kept, applySound() would skip
    // it.
    m_lastVolume.reset();
    m_lastMix.reset();
    if (m_player)
        m_playerChanges = m_player->changes().addListener([this] { publish(); });
    publish();
    startDetached(applySound());
}

void LapTileStage::showClip(SessionVideoClip clip, Mapping mapping)
{
    if (m_closed)
        return;
    m_clip = std::move(clip);
    m_mapping = std::move(mapping);
    publish();
}

void LapTileStage::cutTo(std::shared_ptr<LapVideoPlayer> player, SessionVideoClip clip, Mapping mapping)
{
    if (m_closed)
        return;
    // Clip and mapping are set before the player is attached, so the new player's position is
    // never published through the old clip's mapping.
    m_clip = std::move(clip);
    m_mapping = std::move(mapping);
    if (player == m_player)
        publish();
    else
        attachPlayer(std::move(player));
}

void LapTileStage::aim(qint64 telemetryMs)
{
    if (m_closed || m_aim == telemetryMs)
        return;
    m_aim = telemetryMs;
    // While playing, the playhead follows the player, so the aim is just stored and takes effect
    // once playback stops.
    if (!m_lifecycle.value().playing)
        publish();
}

void LapTileStage::setRate(double rate)
{
    if (m_closed || (rate == m_rate && !std::isnan(rate)))
        return;
    m_rate = rate;
    publish();
}

void LapTileStage::setOpenFailed(bool failed)
{
    if (m_closed || failed == m_openFailed)
        return;
    m_openFailed = failed;
    publish();
}

void LapTileStage::publish()
{
    if (m_closed)
        return;
    const bool ready = m_player && m_clip && !m_openFailed;
    // A failed open has no phase of its own: with a player attached the stage falls back to
    // initializing, without one it is idle.
    const SessionVideoStagePhase phase = ready ? SessionVideoStagePhase::ready
                                        : !m_player ? SessionVideoStagePhase::idle
                                                    : SessionVideoStagePhase::initializing;
    const bool applied = ready && m_player->state().isReady && m_player->state().isPlaying;
    const SessionVideoStageSnapshot &last = m_lifecycle.value();
    if (phase != last.phase) {
        stageLog().debug(QStringLiteral("Lap tile stage %1.").arg(phase == SessionVideoStagePhase::ready ? QStringLiteral("ready")
                                                                                                       : QStringLiteral("not ready")),
                         [&] {
                             Json fields{{"role", m_role.toStdString()}, {"phase", nameOf(phase).toStdString()}};
                             fields["clip"] = m_clip ? Json(m_clip->groupId.toStdString()) : Json();
                             return fields;
                         }());
    }
    const std::optional<QString> sourceKey = m_clip ? std::optional<QString>(m_clip->groupId) : std::nullopt;
    if (phase != last.phase || applied != last.playing || m_playerEpoch != last.playerEpoch || sourceKey != last.sourceKey) {
        SessionVideoStageSnapshot next;
        next.phase = phase;
        next.playerEpoch = m_playerEpoch;
        next.playing = applied;
        next.sourceKey = sourceKey;
        if (ready)
            next.renderSurface = m_surface;
        m_lifecycle.set(next);
    }
    // The lifecycle above is published even without a clip, but a playhead needs player, clip and
    // mapping together.
    if (!m_player || !m_clip || !m_mapping)
        return;
    // Paused, the aim wins over the player's own position, so the playhead shows the requested
    // moment before a seek lands. With an aim of 62000 and a player position that maps to 61960,
    // 62000 is published.
    const qint64 telemetry = applied || !m_aim ? m_mapping(m_player->state().positionMs) : *m_aim;
    const SessionVideoMappingEntryKey key{m_clip->groupId, m_clip->chapterIndex};
    const SessionVideoPlayheadSnapshot &head = m_playhead.value();
    // Paused repeats of the same moment and clip entry are dropped; during playback each change is
    // passed on.
    if (!applied && head.telemetryMs == telemetry && head.entryKey == key)
        return;
    m_playhead.set({telemetry, m_player->state().positionMs, m_player->state().durationMs, key});
}

std::optional<SessionVideoDecoderRequest> LapTileStage::stageDecoderRequest() const
{
    if (!m_player)
        return std::nullopt;
    SessionVideoDecoderRequest request;
    request.key = QStringLiteral("stage");
    if (m_player->state().durationMs >= 1)
        request.durationMs = m_player->state().durationMs;
    request.needsPicture = true;
    return request;
}

QCoro::Task<> LapTileStage::applySound()
{
    if (!m_player || m_closed)
        co_return;
    // Held locally because the stage may be destroyed, or given another player, while the calls
    // below are awaited.
    const auto alive = m_alive;
    const auto player = m_player;
    const double volume = m_muted ? 0.0 : m_externalAudio ? m_stageVolume : 1.0;
    const SessionAudioChannelMix mix = m_externalAudio ? m_stageMix : SessionAudioChannelMix::identity();
    if (m_lastVolume != volume) {
        // Recorded before the await, so an overlapping call doesn't send the same volume again.
        m_lastVolume = volume;
        co_await player->setVolume(volume * 100.0);
        if (!*alive)
            co_return;
    }
    // A muted tile isn't sent the mix; as m_lastMix stays unchanged, the mix goes out once the
    // tile is heard.
    if (!m_muted && m_lastMix != mix) {
        m_lastMix = mix;
        co_await player->setChannelMix(mix);
    }
}

QCoro::Task<> LapTileStage::setStageAudioVolume(double volume)
{
    volume = std::clamp(volume, 0.0, 1.0);
    if (volume == m_stageVolume)
        co_return;
    m_stageVolume = volume;
    co_await applySound();
}

QCoro::Task<> LapTileStage::setStageAudioChannelMix(SessionAudioChannelMix mix)
{
    if (mix == m_stageMix)
        co_return;
    m_stageMix = mix;
    co_await applySound();
}

QCoro::Task<> LapTileStage::setExternalAudioEnabled(bool enabled)
{
    if (enabled == m_externalAudio)
        co_return;
    m_externalAudio = enabled;
    co_await applySound();
}

QCoro::Task<> LapTileStage::setAudible(bool audible, SessionAudioRuntime *runtime,
                                       std::optional<SessionRecordingSummary> session)
{
    if (m_closed || audible == !m_muted)
        co_return;
    m_muted = !audible;
    stageLog().debug(audible ? QStringLiteral("Lap tile is the one heard.") : QStringLiteral("Lap tile silenced."),
                     Json{{"role", m_role.toStdString()}, {"mix", audible && runtime != nullptr}});
    const auto alive = m_alive;
    if (audible) {
        co_await applySound();
        // During the wait the stage may have been destroyed, closed or silenced, or an overlapping
        // call may have made a binding. The alive flag comes first because the other checks read
        // members.
        if (!*alive || m_closed || m_muted || !runtime || !session || m_binding)
            co_return;
        m_seat = std::make_shared<LapTileBindingSeat>(*this);
        m_binding = std::make_unique<SessionAudioPlaybackBinding>(*m_seat, *runtime, *session);
        co_return;
    }
    // Binding and seat are taken out before retireSeat() clears the member, so the seat lives
    // until the binding has closed. Retiring comes before the sound is applied, so the binding
    // can't change it afterwards.
    auto binding = std::move(m_binding);
    auto seat = m_seat;
    retireSeat();
    co_await applySound();
    co_await closeBinding(std::move(binding), std::move(seat));
}

void LapTileStage::retireSeat()
{
    const bool hadSeat = m_seat != nullptr;
    if (m_seat)
        m_seat->retire();
    m_seat.reset();
    // A later audible period starts from the clip's own sound.
    m_externalAudio = false;
    m_stageVolume = 0.0;
    m_stageMix = SessionAudioChannelMix::identity();
    // Companions are silenced only if a seat was in use; close() retires the seat before it marks
    // the stage closed, so this runs there too.
    if (hadSeat && !m_closed)
        startDetached(m_companions->silenceAll());
}

QCoro::Task<> LapTileStage::closeBinding(std::unique_ptr<SessionAudioPlaybackBinding> binding,
                                         std::shared_ptr<LapTileBindingSeat> seat)
{
    if (binding)
        co_await binding->close();
    // The binding goes first because it was built on a reference to the seat. Only the parameters
    // are used here, not the stage's members.
    binding.reset();
    seat.reset();
}

QCoro::Task<> LapTileStage::close()
{
    if (m_closed)
        co_return;
    auto binding = std::move(m_binding);
    auto seat = m_seat;
    retireSeat();
    SessionVideoStageSnapshot closing;
    closing.phase = SessionVideoStagePhase::closing;
    closing.playerEpoch = m_playerEpoch;
    // Set directly and before m_closed, since publish() does nothing on a closed stage.
    m_lifecycle.set(closing);
    // Marked before the first await, so a second close() returns at once, even while this one is
    // still waiting. Past the local copy of the companions no member is read, so the stage may be
    // destroyed meanwhile.
    m_closed = true;
    m_playerChanges.cancel();
    m_player.reset();
    m_surface.reset();
    const auto companions = m_companions;
    std::exception_ptr failure;
    try {
        co_await closeBinding(std::move(binding), std::move(seat));
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        co_await companions->close();
    } catch (...) {
        // Both steps run even if the first throws; a failure here replaces the earlier one, and it
        // is rethrown after the companions are disposed of.
        failure = std::current_exception();
    }
    companions->dispose();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace quintrel
