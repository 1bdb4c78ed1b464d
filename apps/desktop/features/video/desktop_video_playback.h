#pragma once

#include "apps/desktop/features/video/desktop_playback_diagnostics.h"
#include "apps/desktop/features/video/mpv_audio_filters.h"
#include "apps/desktop/features/video/mpv_video_renderer.h"
#include "quintrel_core/features/video_playback/presentation/session_video_player_adapter.h"
#include "quintrel_core/platform/change_notifier.h"
#include "quintrel_core/platform/media/seek_coalescer.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/platform/timer_service.h"

#include <QtCore/QObject>
#include <QtCore/QSize>
#include <QtCore/QStringList>

#include <QCoro/QCoroTask>

#include <map>
#include <memory>
#include <optional>

#include <set>

struct mpv_handle;
struct mpv_event;

namespace quintrel {

class Clock;

enum class DesktopPlaybackRole { stage, companion, audio };
QString nameOf(DesktopPlaybackRole role);

// A player's published state; every update notifies, also when the values repeat.
struct DesktopVideoPlaybackState {
    qint64 positionMs = 0;
    qint64 durationMs = 0;
    // The picture as the file means it to be shown: the stored frame turned by its rotation.
    std::optional<QSize> size;
    bool isReady = false;
    bool isPlaying = false;
    bool isCompleted = false;
    bool hasError = false;
    // A seek was sent and libmpv has not restarted playback after it yet.
    bool isSeeking = false;
    // When positionMs was reported (monotonic, the player's clock), or when play or a seek began
    // since; and the speed libmpv plays at.
    qint64 positionReportedAtMs = 0;
    double speed = 1.0;
};

// Clockwise quarter turns, 0 to 3, nearest to a rotation in clockwise degrees.
int desktopVideoQuarterTurns(qint64 degrees);

// Where a player's picture stands at nowMs. libmpv reports a frame's time once the frame shows
// and the report reaches the loop later still, so a playing player's report is moved on at its
// speed for the time since it came; by at most 100 ms, so a player that stopped reporting
// (decoding too slowly) shows how far it fell behind.
qint64 desktopVideoPresentPositionMs(const DesktopVideoPlaybackState &state, qint64 nowMs);

// One file of a chaptered recording played as one video.
struct DesktopVideoSequencePart {
    QString path;
    qint64 startMs = 0;
    std::optional<qint64> lengthMs;
};

// An error line of libmpv's that only says no sound device could be opened (the picture plays on).
bool isMpvAudioOutputFailure(const QString &prefix, const QString &text);

// The edit-decision-list text that plays the parts as one video; byte counts keep any path intact.
QString desktopVideoSequenceEdl(const QList<DesktopVideoSequencePart> &parts);

class MpvVideoPlayback;

// The players alive in this process, so that exit can detach libmpv's callbacks from all of them.
class DesktopLiveVideoPlayers {
public:
    void add(MpvVideoPlayback *player) { m_players.insert(player); }
    void remove(MpvVideoPlayback *player) { m_players.erase(player); }
    int count() const { return int(m_players.size()); }
    // Answers how many players were detached.
    int detachCallbacks();
    // libmpv wakes them again: a teardown that closes them through the event loop.
    void attachCallbacks();

private:
    std::set<MpvVideoPlayback *> m_players;
};

// Every video and clip sound of the desktop plays through this player over the libmpv client
// API. libmpv runs in its own threads; its wakeup callback only posts to the UI loop, where
// events are read and the state changes. Linked files are arbitrary user files: no
// configuration, scripts, network lookups, playlists or referenced files are loaded, commands
// go as argument arrays, and files open by absolute local path only.
class MpvVideoPlayback {
public:
    struct Options {
        DesktopPlaybackRole role = DesktopPlaybackRole::stage;
        std::optional<qint64> bufferSizeBytes; // 32 MiB when none
        // "libmpv" renders through a render context; tests use "null".
        QString videoOutput = QStringLiteral("libmpv");
        std::optional<QString> audioOutput;
        std::shared_ptr<DesktopLiveVideoPlayers> live;
        // Times of the playback diagnostics; none: the system clock.
        const Clock *clock = nullptr;
        MpvVideoDrawing drawing = MpvVideoDrawing::automatic;
    };

    MpvVideoPlayback(Options options, TimerService &timers, std::shared_ptr<MpvAudioFilterRefusals> refusals);
    ~MpvVideoPlayback();
    MpvVideoPlayback(const MpvVideoPlayback &) = delete;
    MpvVideoPlayback &operator=(const MpvVideoPlayback &) = delete;

    const DesktopVideoPlaybackState &state() const { return m_state; }
    // The picture's position now (desktopVideoPresentPositionMs on the player's clock).
    qint64 presentPositionMs() const;
    ChangeNotifier &changes() { return m_changes; }
    DesktopPlaybackRole role() const { return m_options.role; }
    // The native handle, for a render context; none after dispose.
    mpv_handle *handle() const { return m_mpv; }
    // Draws the frames for views; none with another video output, without OpenGL or after dispose.
    std::weak_ptr<MpvVideoRenderer> renderer() const { return m_renderer; }

    // Completes when the media is ready or failed (see state), or after 10 s.
    QCoro::Task<> open(QString path);
    QCoro::Task<> openSequence(QList<DesktopVideoSequencePart> parts);
    QCoro::Task<> seek(qint64 positionMs);
    QCoro::Task<bool> isSettledAt(qint64 positionMs, qint64 toleranceMs);
    QCoro::Task<> play();
    QCoro::Task<> pause();
    QCoro::Task<> setRate(double rate);
    QCoro::Task<> setVolume(double volume); // 0..100
    QCoro::Task<> setChannelMix(SessionAudioChannelMix mix);
    QCoro::Task<std::optional<QString>> readProperty(QString name);
    // Stage and tile players log their last run first (at most 2 s).
    QCoro::Task<> dispose();
    bool isDisposed() const { return m_disposed; }
    // libmpv stops waking this player; before the process exits.
    void detachCallbacks();
    // libmpv wakes it again, and the events it queued meanwhile are read.
    void attachCallbacks();

private:
    struct Wakeup;
    // libmpv's own errors cannot be called up on demand; tests hand the player one.
    friend struct MpvVideoPlaybackErrors;

    QCoro::Task<> openMedia(QString url, QString tag, bool sequence);
    QCoro::Task<> applyAudioFilters();
    QCoro::Task<> performSeek(qint64 targetUs);
    QCoro::Task<> command(QStringList args);
    QCoro::Task<> setProperty(QString name, QString value);
    SharedFuture<int> track(quint64 id);
    void drainEvents(quint64 epoch);
    void handleEvent(const mpv_event &event);
    void onError(const QString &message);
    void update();
    QCoro::Task<> disposeNow();
    void freeRenderer();
    // Stops wakeups, frees the render context, then the core (in that order).
    void terminateMpv();
    // An open waiting for the media to settle resumes: nothing will settle it after dispose.
    void answerOpening();

    Options m_options;
    TimerService &m_timers;
    MpvAudioFilterChain m_filters;
    mpv_handle *m_mpv = nullptr;
    std::shared_ptr<MpvVideoRenderer> m_renderer;
    std::unique_ptr<QObject> m_receiver;
    Wakeup *m_wakeup = nullptr;
    DesktopVideoPlaybackState m_state;
    ChangeSignal m_changes;
    QStringList m_tags;
    std::unique_ptr<SeekCoalescer> m_seeks;
    bool m_filtersApplied = false;
    bool m_silent = false;
    bool m_disposed = false;
    quint64 m_nextRequest = 100;
    // Replies of async commands and property writes, by request id: the mpv error code.
    std::map<quint64, std::shared_ptr<SharedPromise<int>>> m_replies;
    std::map<quint64, std::shared_ptr<SharedPromise<std::optional<QString>>>> m_reads;
    quint64 m_afRequest = 0;
    std::unique_ptr<Clock> m_ownClock;
    const Clock *m_clock = nullptr;
    std::unique_ptr<DesktopPlaybackDiagnostics> m_diagnostics;
    std::optional<SharedFuture<>> m_disposal;
    std::shared_ptr<SharedPromise<>> m_opening;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::optional<int> m_nativeWidth;
    std::optional<int> m_nativeHeight;
    // Clockwise quarter turns the file's rotation asks for; the views turn the picture.
    int m_storedQuarterTurns = 0;
};

} // namespace quintrel
