/*
 * Keeps one audio player per enabled recording in step with a video stage, and sets the sound of
 * the stage and its camera tiles from the session's mix. Document changes, and ledger capacity
 * changes while voices are held, go through reload() to reloadNow(), which reconciles the open
 * voices with the wanted tracks. Lifecycle and playhead changes go through follow() to a single
 * loop that corrects each ready voice. The coroutines run detached, so they copy the shared alive
 * flag and test it on resuming before they touch members; a generation number also retires
 * outdated reloads.
 */
#include "apps/desktop/features/session_video/session_audio_playback_binding.h"

#include "quintrel_core/features/gps/domain/gps_delivery_lag.h"
#include "quintrel_core/features/video_playback/presentation/session_video_decoder_ledger.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/start_detached.h"

#include <QtCore/QDateTime>
#include <QtCore/QFileInfo>

#include <algorithm>
#include <cmath>

namespace quintrel {

namespace {

AppLogger &audioLog() { return AppLog::of("session_audio"); }

// A track's level as a player takes it: 0..1.
double voiceLevel(const SessionAudioTrack &track) { return std::clamp(dbToGain(track.gainDb()), 0.0, 1.0); }

// A track without a chapter index covers the whole group; one with index 2 matches chapter 2 and
// not chapter 3.
bool isClipSoundOf(const SessionAudioTrack &track, qint64 chapterIndex, const QString &groupId)
{
    return track.kind() == SessionAudioKind::video && track.videoGroupId() == groupId
        && (!track.videoChapterIndex() || *track.videoChapterIndex() == chapterIndex);
}

} // namespace

// Session and group id are taken by value so that they live in the coroutine frame across the
// load. The runtime is only pointed to and must outlive the task.
QCoro::Task<SessionClipSound> resolveSessionClipSound(SessionAudioRuntime *runtime, SessionRecordingSummary session,
                                                      qint64 chapterIndex, QString groupId)
{
    if (!runtime)
        co_return SessionClipSound::asRecorded();
    try {
        SessionAudioRepository &repository = runtime->repository(session);
        auto loading = repository.load();
        co_await loading;
        if (!repository.explicitMix())
            co_return SessionClipSound::asRecorded();
        // The first match decides, so list order matters when a group-wide track and a chapter
        // track both fit.
        for (const SessionAudioTrack &track : repository.tracks()) {
            if (!isClipSoundOf(track, chapterIndex, groupId))
                continue;
            SessionClipSound sound;
            // A matching but disabled track means silence, not as recorded. The gain is passed on
            // unclamped, whereas tile and voice levels are limited to 0..1.
            sound.volume = track.enabled() ? dbToGain(track.gainDb()) : 0.0;
            sound.mix = track.channelMix();
            co_return sound;
        }
    } catch (const std::exception &) {
        audioLog().debug(QStringLiteral("A clip's sound settings could not be read; playing it as recorded"),
                         Json{{"session", session.id.toStdString()}});
    }
    co_return SessionClipSound::asRecorded();
}

// Host and runtime are kept by reference and must outlive the binding. An empty remembered-lag
// function is replaced here, so lagMs() can call it unchecked.
SessionAudioPlaybackBinding::SessionAudioPlaybackBinding(SessionAudioPlaybackHost &host, SessionAudioRuntime &runtime,
                                                         SessionRecordingSummary session,
                                                         std::optional<SessionAudioPhoneClockLag> lag,
                                                         RememberedLag rememberedLag)
    : m_host(host), m_runtime(runtime), m_session(std::move(session)), m_lag(std::move(lag)),
      m_rememberedLag(rememberedLag ? std::move(rememberedLag) : RememberedLag(&sessionPhoneClockLagMs))
{
    if (SessionVideoStageCompanions *companions = m_host.companions())
        m_ledger = &companions->ledger();
    // Fetched ahead of the repository because publishStatus() dereferences it even when the
    // repository lookup throws.
    m_status = &m_runtime.playbackStatus(m_session);
    try {
        // If this throws, m_repository stays null and reload() does nothing, but the stage is
        // still followed for its clip and tile sound.
        m_repository = &m_runtime.repository(m_session);
        m_documentChanges = m_repository->changes().subscribe([this](const SessionAudioChanged &) { reload(); });
    } catch (const std::exception &) {
        m_loadFailed = true;
        audioLog().warning(QStringLiteral("Session audio cannot be played: its folder cannot be named."),
                           Json{{"session", m_session.id.toStdString()}});
    }
    m_lifecycleChanges = m_host.lifecycle().addListener([this] {
        follow();
        onPlayhead();
    });
    m_playheadChanges = m_host.playhead().addListener([this] {
        follow();
        onPlayhead();
    });
    if (SessionVideoStageCompanions *companions = m_host.companions())
        m_tileChanges = companions->onTilesChanged([this] { applyTileSound(); });
    // A capacity change can only help voices that were declined, so it is ignored while none is
    // held. The reload then asks the ledger for the full set again.
    if (m_ledger)
        m_capacityChanges = m_ledger->capacity().addListener([this] {
            if (!m_held.isEmpty())
                reload();
        });
    const auto alive = m_alive;
    // Host and flag are parameters, not captures: parameters are copied into the coroutine frame,
    // while captures would die with the temporary lambda at the end of this statement.
    startDetached([](SessionAudioPlaybackHost *host, std::shared_ptr<bool> alive) -> QCoro::Task<> {
        if (*alive)
            co_await host->setExternalAudioEnabled(true);
    }(&m_host, alive));
    // Picks up the clip already under the playhead instead of waiting for the next change.
    onPlayhead();
    if (m_repository)
        reload();
    else
        publishStatus();
}

// Clearing the flag first tells coroutines that are still suspended that the members are gone;
// they read it through their own shared copy.
SessionAudioPlaybackBinding::~SessionAudioPlaybackBinding()
{
    *m_alive = false;
    if (m_closed)
        return;
    // Never closed: the voices still go, without waiting for them.
    m_closed = true;
    for (auto &[id, voice] : m_voices) {
        // The task holds its own reference to the player, which keeps it alive until dispose() has
        // finished although the voice list is destroyed.
        if (voice->player && !voice->busy)
            startDetached([](std::shared_ptr<SessionVideoPlayerAdapter> player) -> QCoro::Task<> {
                try {
                    co_await player->dispose();
                } catch (...) {
                }
            }(voice->player));
    }
    if (SessionVideoDecoderLedger *held = ledger())
        held->releaseOwner(SessionVideoDecoderOwner::voices);
    m_runtime.retirePlaybackStatus(*m_status, this);
}

// Asked anew before each use, because the ledger can be disposed while the binding lives. Null
// means no admission limit: reloadNow() then grants every request.
SessionVideoDecoderLedger *SessionAudioPlaybackBinding::ledger() const
{
    return m_ledger && !m_ledger->isDisposed() ? m_ledger : nullptr;
}

qint64 SessionAudioPlaybackBinding::lagMs() const
{
    // A given lag source takes precedence even if its function is empty; the lag is then 0, not
    // the remembered one.
    if (m_lag)
        return m_lag->lagMs ? m_lag->lagMs() : 0;
    return m_rememberedLag(m_session.id);
}

qint64 SessionAudioPlaybackBinding::voiceTargetMs(const SessionAudioTrack &track) const
{
    // With the stage at 10000 ms, a lag of 300 ms and an offset of 2500000 us the target is 10000
    // - 300 + 2500 = 12200 ms. A negative result lies before the recording starts, and followOne()
    // keeps the voice paused there.
    return m_host.playhead().value().telemetryMs - lagMs() + track.mapping().offsetUs / 1000;
}

QStringList SessionAudioPlaybackBinding::voiceTrackIdsForTesting() const
{
    QStringList ids;
    for (const auto &[id, voice] : m_voices)
        if (voice->ready)
            ids.append(id);
    return ids;
}

void SessionAudioPlaybackBinding::publishStatus()
{
    if (m_closed)
        return;
    // The order of the tests is the precedence: a session with both held and missing recordings is
    // reported as limited.
    SessionAudioPlaybackStatus status = SessionAudioPlaybackStatus::ready;
    if (m_loadFailed)
        status = SessionAudioPlaybackStatus::failed;
    else if (m_loading)
        status = SessionAudioPlaybackStatus::preparing;
    else if (!m_held.isEmpty())
        status = SessionAudioPlaybackStatus::limited;
    else if (!m_missing.isEmpty())
        status = SessionAudioPlaybackStatus::incomplete;
    m_runtime.publishPlaybackStatus(*m_status, this, status);
    m_changed.notify();
}

void SessionAudioPlaybackBinding::reload()
{
    if (m_closed || !m_repository)
        return;
    // Raising the generation makes an earlier pass give up at its next check, so overlapping
    // reloads cannot both apply their results.
    startDetached(reloadNow(++m_generation));
}

// Collects the wanted tracks, drops outdated voices, asks the ledger for the whole set and opens
// what is new. After each suspension it checks that it is still the current pass before changing
// members.
QCoro::Task<> SessionAudioPlaybackBinding::reloadNow(qint64 generation)
{
    const auto alive = m_alive;
    SessionAudioRepository *repository = m_repository;
    struct Wanted {
        SessionAudioTrack track;
        // Empty when the recording's file is not available; such a track ends up in m_missing and
        // gets no voice.
        std::optional<QString> path;
    };
    std::vector<Wanted> wanted;
    bool failed = false;
    try {
        auto loading = repository->load();
        co_await loading;
        if (!*alive || m_closed || generation != m_generation)
            co_return;
        // A tile plays its clip's own sound only in a mix of the session's own, at that clip
        // group's level; otherwise the stage alone is heard.
        QMap<QString, SessionClipSound> tileSounds;
        const QList<SessionAudioTrack> tracks = repository->tracks();
        if (repository->explicitMix()) {
            for (const SessionAudioTrack &track : tracks) {
                // The first clip-sound track of a group sets the level for its tile; later ones of
                // the same group are passed over.
                if (track.kind() != SessionAudioKind::video || !track.videoGroupId()
                    || tileSounds.contains(*track.videoGroupId()))
                    continue;
                tileSounds.insert(*track.videoGroupId(),
                                  {track.enabled() ? std::clamp(dbToGain(track.gainDb()), 0.0, 1.0) : 0.0,
                                   track.channelMix()});
            }
        }
        // Without an explicit mix the map is empty, which makes applyTileSound() silence the
        // tiles.
        m_tileSounds = tileSounds;
        applyTileSound();
        for (const SessionAudioTrack &track : tracks) {
            if (track.kind() != SessionAudioKind::recording || !track.enabled())
                continue;
            auto finding = repository->availablePathFor(track.id());
            std::optional<QString> path = co_await finding;
            if (!*alive || m_closed || generation != m_generation)
                co_return;
            // Only a present regular file the runtime resolved reaches a player.
            if (path && !QFileInfo(*path).isFile())
                path.reset();
            wanted.push_back({track, path});
        }
    } catch (const std::exception &) {
        failed = true;
    }
    // Repeated for the failure path: a load that throws may also resume after the binding was
    // destroyed, closed or reloaded.
    if (!*alive || m_closed || generation != m_generation)
        co_return;
    m_loading = false;
    m_loadFailed = failed;
    if (failed) {
        audioLog().warning(QStringLiteral("Session audio could not be read; the recordings stay silent."),
                           Json{{"session", m_session.id.toStdString()}});
        // Iterates over a copy because dropVoice() erases from m_voices. The copy also keeps the
        // id alive, which is passed by reference.
        for (const auto &[id, voice] : std::vector(m_voices))
            dropVoice(id);
        publishStatus();
        co_return;
    }
    // Voices of tracks that went, changed file or changed settings are replaced.
    QSet<QString> keep;
    for (const Wanted &each : wanted)
        if (each.path)
            keep.insert(each.track.id());
    for (const auto &[id, voice] : std::vector(m_voices)) {
        const auto found = std::find_if(wanted.begin(), wanted.end(), [&](const Wanted &w) { return w.track.id() == id; });
        // Any difference in the track's JSON replaces the voice, so a kept voice still carries
        // current settings and followOne() can read them from voice->track.
        if (!keep.contains(id) || found == wanted.end() || found->path != voice->path
            || found->track.toJson() != voice->track.toJson())
            dropVoice(id);
    }
    // Rebuilt on each pass. A track whose player failed earlier has no voice any more, so it
    // counts as fresh below and is tried again.
    m_missing.clear();
    QList<SessionVideoDecoderRequest> requests;
    std::vector<Wanted> fresh;
    for (const Wanted &each : wanted) {
        if (!each.path) {
            m_missing.insert(each.track.id());
            audioLog().warning(QStringLiteral("A session recording is not on this computer; it stays silent."),
                               Json{{"session", m_session.id.toStdString()}, {"track", each.track.id().toStdString()}});
            continue;
        }
        SessionVideoDecoderRequest request;
        request.key = each.track.id();
        request.needsPicture = false;
        // A length below 1 ms would divide down to 0, so the request then carries no duration;
        // 2500 us gives 2 ms.
        if (each.track.durationUs() >= 1000)
            request.durationMs = each.track.durationUs() / 1000;
        requests.append(request);
        // Voices that stayed open are requested again with the rest, but only tracks without a
        // voice are opened.
        const bool open = std::any_of(m_voices.begin(), m_voices.end(), [&](const auto &v) { return v.first == each.track.id(); });
        if (!open)
            fresh.push_back(each);
    }
    QSet<QString> granted;
    if (SessionVideoDecoderLedger *held = ledger()) {
        auto admitting = held->admit(SessionVideoDecoderOwner::voices, requests, true);
        const SessionVideoDecoderLedger::Admission admission = co_await admitting;
        if (!*alive || m_closed || generation != m_generation)
            co_return;
        for (const SessionVideoDecoderGrant &grant : admission.grants)
            if (!grant.decline)
                granted.insert(grant.key);
    } else {
        for (const auto &request : requests)
            granted.insert(request.key);
    }
    m_held.clear();
    for (const auto &request : requests)
        if (!granted.contains(request.key))
            m_held.insert(request.key);
    // A voice that was already playing is dropped too when the ledger no longer grants it.
    for (const auto &[id, voice] : std::vector(m_voices))
        if (!granted.contains(id))
            dropVoice(id);
    for (const Wanted &each : fresh) {
        if (!granted.contains(each.track.id()))
            continue;
        auto voice = std::make_shared<Voice>(Voice{each.track, *each.path, nullptr});
        // Listed before the open starts, because openVoice() looks for its voice in m_voices to
        // learn whether it is still wanted.
        m_voices.emplace_back(each.track.id(), voice);
        startDetached(openVoice(voice));
    }
    publishStatus();
    // Brings the kept voices into step at once; fresh ones join when openVoice() has made them
    // ready.
    follow();
}

QCoro::Task<> SessionAudioPlaybackBinding::openVoice(VoicePtr voice)
{
    const auto alive = m_alive;
    const auto &factory = m_runtime.clipSoundPlayerFactory();
    if (!factory) {
        // Without a player factory the track counts as held, so the status becomes limited, not
        // incomplete.
        m_held.insert(voice->track.id());
        dropVoice(voice->track.id());
        publishStatus();
        co_return;
    }
    const QFileInfo info(voice->path);
    const SessionVideoFileIdentity file{info.absoluteFilePath(), info.size(), info.lastModified().toMSecsSinceEpoch()};
    auto player = factory(file);
    if (!player) {
        m_missing.insert(voice->track.id());
        dropVoice(voice->track.id());
        publishStatus();
        co_return;
    }
    voice->player = player;
    // Set before the first suspension so that dropVoice() and close() leave the disposal to this
    // coroutine.
    voice->busy = true;
    bool ok = true;
    try {
        co_await player->initialize();
        ok = !player->hasError();
    } catch (const std::exception &) {
        ok = false;
    }
    // Compared by pointer and not by track id: while the player opened, the voice may have been
    // dropped and another opened for the same track. The alive flag comes first, since the other
    // tests read members.
    const bool current = *alive && !m_closed
        && std::any_of(m_voices.begin(), m_voices.end(), [&](const auto &v) { return v.second == voice; });
    if (!current) {
        try {
            co_await player->dispose();
        } catch (...) {
        }
        co_return;
    }
    voice->busy = false;
    if (!ok) {
        audioLog().warning(QStringLiteral("A session recording could not be played; it stays silent."),
                           Json{{"session", m_session.id.toStdString()}, {"track", voice->track.id().toStdString()}});
        m_missing.insert(voice->track.id());
        dropVoice(voice->track.id());
        publishStatus();
        co_return;
    }
    // Only from here on does followLoop() send commands to the voice.
    voice->ready = true;
    m_changed.notify();
    follow();
}

void SessionAudioPlaybackBinding::dropVoice(const QString &trackId)
{
    const auto it = std::find_if(m_voices.begin(), m_voices.end(), [&](const auto &v) { return v.first == trackId; });
    if (it == m_voices.end())
        return;
    // Takes a reference before the erase, which would otherwise destroy the voice still needed
    // below. An unknown id has returned already, so dropping twice is harmless.
    const VoicePtr voice = it->second;
    m_voices.erase(it);
    if (SessionVideoDecoderLedger *held = ledger())
        held->release(SessionVideoDecoderOwner::voices, trackId);
    // A player still opening is disposed when its open returns.
    if (voice->player && !voice->busy)
        startDetached([](std::shared_ptr<SessionVideoPlayerAdapter> player) -> QCoro::Task<> {
            try {
                co_await player->dispose();
            } catch (...) {
            }
        }(voice->player));
}

// Sends a tile its sound only when it differs from what was last sent, so follow() can call this
// on every playhead change.
void SessionAudioPlaybackBinding::applyTileSound()
{
    SessionVideoStageCompanions *companions = m_host.companions();
    if (m_closed || !companions)
        return;
    const QSet<QString> open = companions->openKeys();
    // Forgets tiles that have closed, so that one reopened under the same key is given its sound
    // again.
    for (auto it = m_tileApplied.begin(); it != m_tileApplied.end();)
        it = open.contains(it.key()) ? std::next(it) : m_tileApplied.erase(it);
    const bool muted = m_host.monitoringMuted();
    for (const QString &key : open) {
        // A clip group with no entry in the mix gets volume 0.
        SessionClipSound sound = m_tileSounds.value(key, SessionClipSound{0.0, SessionAudioChannelMix::identity()});
        // The stage already plays its own clip group's sound.
        if (muted || (m_clipKey && m_clipKey->groupId == key))
            sound.volume = 0.0;
        const auto applied = m_tileApplied.constFind(key);
        if (applied != m_tileApplied.constEnd() && *applied == sound)
            continue;
        // Noted before the commands run, so a call arriving meanwhile does not send the same sound
        // twice.
        m_tileApplied.insert(key, sound);
        startDetached([](SessionVideoStageCompanions *tiles, QString key, SessionClipSound sound,
                         std::shared_ptr<bool> alive) -> QCoro::Task<> {
            if (!*alive)
                co_return;
            // The mix goes first, so that a tile being turned up does not start with its former
            // channel mix.
            co_await tiles->setChannelMix(key, sound.mix);
            if (*alive)
                co_await tiles->setVolume(key, sound.volume);
        }(companions, key, sound, m_alive));
    }
}

void SessionAudioPlaybackBinding::follow()
{
    if (m_closed)
        return;
    applyTileSound();
    if (m_following) {
        // Calls during a running pass collapse into one further pass; five playhead changes cost
        // one more round, not five.
        m_followAgain = true;
        return;
    }
    startDetached(followLoop());
}

QCoro::Task<> SessionAudioPlaybackBinding::followLoop()
{
    const auto alive = m_alive;
    m_following = true;
    do {
        m_followAgain = false;
        // A snapshot, because m_voices can change while a command is awaited; the shared pointers
        // keep these voices alive meanwhile.
        std::vector<VoicePtr> voices;
        for (const auto &[id, voice] : m_voices)
            if (voice->ready && !voice->busy)
                voices.push_back(voice);
        for (const VoicePtr &voice : voices) {
            co_await followOne(voice);
            if (!*alive)
                co_return;
            if (m_closed)
                break;
        }
    } while (m_followAgain && !m_closed);
    m_following = false;
}

QCoro::Task<> SessionAudioPlaybackBinding::followOne(VoicePtr voice)
{
    const auto alive = m_alive;
    const auto player = voice->player;
    const SessionVideoStageSnapshot &stage = m_host.lifecycle().value();
    const bool stagePlaying = stage.phase == SessionVideoStagePhase::ready && stage.playing;
    const bool muted = m_host.monitoringMuted();
    const qint64 target = voiceTargetMs(voice->track);
    const qint64 duration = player->durationMs();
    // The end is exclusive: at a duration of 60000 ms a target of 59999 plays and 60000 does not.
    // A duration of 0 or less counts as unknown and sets no upper limit.
    const bool inside = target >= 0 && (duration <= 0 || target < duration);
    const bool play = stagePlaying && inside && !muted;
    // Keeps close() from disposing the player in the middle of a command; the check at the end of
    // this method does it instead.
    voice->busy = true;
    try {
        const double volume = muted ? 0.0 : voiceLevel(voice->track);
        // The stored volume and mix start out empty, so the first pass sends both whatever their
        // values.
        if (voice->volume != volume) {
            voice->volume = volume;
            co_await player->setVolume(volume);
        }
        const SessionAudioChannelMix mix = voice->track.channelMix();
        if (*alive && voice->mix != mix) {
            voice->mix = mix;
            co_await player->setChannelMix(mix);
        }
        const double rate = m_host.playbackRate();
        // Speed is set only on players that offer the rate interface, and a rate of 0 or less is
        // ignored.
        if (auto *speed = dynamic_cast<SessionVideoPlayerRate *>(player.get());
            *alive && speed && rate > 0 && std::abs(rate - voice->rate) > 1e-9) {
            voice->rate = rate;
            co_await speed->setPlaybackSpeed(rate);
        }
        // Exactly 100 ms of drift is tolerated: for a target of 12200 a position of 12100 stays
        // and 12099 seeks. This also runs while the stage is paused, and before play() so that the
        // voice starts in the right place.
        if (*alive && inside && std::abs(player->positionMs() - target) > kDriftMs)
            co_await player->seekTo(target);
        if (*alive && play != player->isPlaying()) {
            if (play)
                co_await player->play();
            else
                co_await player->pause();
        }
    } catch (const std::exception &) {
        if (*alive)
            audioLog().debug(QStringLiteral("A session recording missed a command."),
                             Json{{"track", voice->track.id().toStdString()}});
    }
    voice->busy = false;
    if (*alive && m_closed && voice->player) {
        try {
            co_await player->dispose();
        } catch (...) {
        }
    }
}

void SessionAudioPlaybackBinding::onPlayhead()
{
    if (m_closed)
        return;
    const std::optional<SessionVideoMappingEntryKey> key = m_host.playhead().value().entryKey;
    // Where no clip lies under the playhead the last key is kept, so returning to the same clip
    // sends nothing.
    if (!key || key == m_clipKey)
        return;
    // Must be set before applyTileSound(), which silences the tile of this key's group.
    m_clipKey = key;
    applyTileSound();
    startDetached(applyClipSound(*key));
}

QCoro::Task<> SessionAudioPlaybackBinding::applyClipSound(SessionVideoMappingEntryKey key)
{
    const auto alive = m_alive;
    auto resolving = resolveSessionClipSound(&m_runtime, m_session, key.chapterIndex, key.groupId);
    const SessionClipSound sound = co_await resolving;
    // The playhead may have reached another clip while the settings were read; the later call then
    // sets the stage's sound and this one must not overwrite it.
    if (!*alive || m_closed || m_clipKey != key)
        co_return;
    co_await m_host.setStageAudioVolume(sound.volume);
    if (!*alive || m_closed || m_clipKey != key)
        co_return;
    co_await m_host.setStageAudioChannelMix(sound.mix);
}

QCoro::Task<> SessionAudioPlaybackBinding::close()
{
    if (m_closed)
        co_return;
    // Set before the first suspension, so a second close() returns at once and the destructor
    // skips its own cleanup.
    m_closed = true;
    ++m_generation;
    m_lifecycleChanges.cancel();
    m_playheadChanges.cancel();
    m_capacityChanges.cancel();
    m_documentChanges.cancel();
    m_tileChanges.cancel();
    const auto alive = m_alive;
    // Empties the member list, so an open that is still running no longer finds its voice there
    // and disposes its player.
    const auto voices = std::exchange(m_voices, {});
    if (SessionVideoDecoderLedger *held = ledger())
        held->releaseOwner(SessionVideoDecoderOwner::voices);
    m_runtime.retirePlaybackStatus(*m_status, this);
    for (const auto &[id, voice] : voices) {
        // A voice busy with a command or an open is disposed when that returns.
        if (!voice->player || voice->busy)
            continue;
        try {
            co_await voice->player->dispose();
        } catch (...) {
        }
        if (!*alive)
            co_return;
    }
    // Undoes the constructor's call, and only after the idle voices have been disposed.
    co_await m_host.setExternalAudioEnabled(false);
}

} // namespace quintrel
