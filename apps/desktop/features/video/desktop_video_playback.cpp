/*
 * Drives one libmpv player from the event loop and keeps what it reports in m_state. Requests go
 * out asynchronously under a number, their promises wait in m_replies or m_reads, and the
 * coroutine resumes when handleEvent meets the matching reply. libmpv's wakeup callback merely
 * queues drainEvents, which feeds property changes, log errors and replies through handleEvent;
 * state changes then reach listeners through update. A resumed waiter may dispose of the player or
 * free it, which is why m_alive and m_disposed are tested and local copies taken around such
 * points.
 */
#include "apps/desktop/features/video/desktop_video_playback.h"

#include "apps/desktop/features/video/mpv_library.h"

#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/media/live_media_players.h"
#include "quintrel_core/platform/path_tag.h"
#include "quintrel_core/platform/post_to_loop.h"

#include <QtCore/QDir>
#include <QtCore/QMetaObject>
#include <QtCore/QUrl>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

namespace quintrel {

namespace {

AppLogger &playbackLog()
{
    return AppLog::of("desktop.video.playback");
}

// Used for the forward and the backward demuxer cache alike, so a player without a limit of its
// own may hold up to twice 32 MiB.
constexpr qint64 defaultBufferBytes = 32 * 1024 * 1024;
constexpr qint64 openLimitMs = 10'000;

// Numbers given to observeProperty, which come back as reply_userdata with a change. Request
// numbers may have the same values without a clash, since handleEvent looks at the event type
// first.
enum ObservedProperty : quint64 {
    timePos = 1,
    duration,
    paused,
    eofReached,
    storedRotation,
    videoWidth,
    videoHeight,
    speed
};

// Limit, in clock time, on how far a position is carried past its last report; at double speed 100
// ms of clock time moves the position by 200 ms. It keeps a stalled player from appearing to run
// on.
constexpr qint64 kMaxPositionLeadMs = 100;

QString secondsText(qint64 ms, int decimals)
{
    return QString::number(double(ms) / 1000.0, 'f', decimals);
}

// What an end-file error means for the user's file.
QString causeOf(int error)
{
    switch (error) {
    case MPV_ERROR_UNKNOWN_FORMAT: return QStringLiteral("unsupportedFormat");
    case MPV_ERROR_LOADING_FAILED: return QStringLiteral("source");
    default: return QStringLiteral("other");
    }
}

// A property read for the diagnostics, which may outlive the player by a queued line.
QCoro::Task<std::optional<QString>> readWhileAlive(MpvVideoPlayback *player, std::weak_ptr<bool> alive, QString name)
{
    // The weak flag is tested before the pointer is touched, and after the await nothing here uses
    // the player.
    if (alive.expired())
        co_return std::nullopt;
    auto reading = player->readProperty(std::move(name));
    co_return co_await std::move(reading);
}

} // namespace

// Negative and large angles work too: -90 becomes (-90 + 360 + 45) % 360 = 315, and 315 / 90 = 3
// turns; 45 gives 90 / 90 = 1, and 350 gives 35 / 90 = 0.
int desktopVideoQuarterTurns(qint64 degrees)
{
    // Nearest quarter turn; a rotation halfway between two turns goes to the later one.
    const qint64 turns = (degrees % 360 + 360 + 45) % 360 / 90;
    return int(turns % 4);
}

qint64 desktopVideoPresentPositionMs(const DesktopVideoPlaybackState &state, qint64 nowMs)
{
    if (!state.isPlaying || state.isCompleted || !(state.speed > 0))
        return state.positionMs;
    // With speed 1.5 and a report of 2000 ms made 60 ms ago, the result is 2000 + 90 = 2090; a
    // report 250 ms old counts as 100 and gives 2150. A clock value before the report counts as
    // zero.
    const qint64 since = std::clamp<qint64>(nowMs - state.positionReportedAtMs, 0, kMaxPositionLeadMs);
    return state.positionMs + std::llround(double(since) * state.speed);
}

bool isMpvAudioOutputFailure(const QString &prefix, const QString &text)
{
    return prefix == QLatin1String("ao") || prefix.startsWith(QLatin1String("ao/")) ||
           text.contains(QLatin1String("audio device"), Qt::CaseInsensitive) ||
           text.contains(QLatin1String("audio driver"), Qt::CaseInsensitive);
}

QString nameOf(DesktopPlaybackRole role)
{
    switch (role) {
    case DesktopPlaybackRole::stage: return QStringLiteral("stage");
    case DesktopPlaybackRole::companion: return QStringLiteral("companion");
    case DesktopPlaybackRole::audio: return QStringLiteral("audio");
    }
    return {};
}

QString desktopVideoSequenceEdl(const QList<DesktopVideoSequencePart> &parts)
{
    QStringList texts;
    for (const auto &part : parts) {
        QStringList fields;
        // The path is preceded by its length in UTF-8 bytes, so commas and semicolons in it are
        // not read as separators. Bytes and characters differ: /a/ü.mp4 has 8 characters but is
        // written as %9%/a/ü.mp4.
        fields.append(QStringLiteral("%%1%").arg(part.path.toUtf8().size()) + part.path);
        if (part.startMs > 0)
            fields.append(QStringLiteral("start=") + secondsText(part.startMs, 6));
        if (part.lengthMs)
            fields.append(QStringLiteral("length=") + secondsText(*part.lengthMs, 6));
        texts.append(fields.join(','));
    }
    return QStringLiteral("edl://") + texts.join(';');
}

int DesktopLiveVideoPlayers::detachCallbacks()
{
    for (auto *player : m_players)
        player->detachCallbacks();
    return count();
}

void DesktopLiveVideoPlayers::attachCallbacks()
{
    for (auto *player : m_players)
        player->attachCallbacks();
}

// Lives until libmpv's threads are joined; libmpv calls it from any thread.
struct MpvVideoPlayback::Wakeup {
    QObject *receiver = nullptr;
    MpvVideoPlayback *player = nullptr;
    quint64 epoch = 0;

    // May run on a libmpv thread, so it touches no player state and calls nothing in libmpv; the
    // queued call does the reading on the receiver's thread.
    static void post(void *context)
    {
        auto *wakeup = static_cast<Wakeup *>(context);
        QMetaObject::invokeMethod(
            wakeup->receiver, [wakeup] { wakeup->player->drainEvents(wakeup->epoch); }, Qt::QueuedConnection);
    }
};

namespace {
quint64 nextEpoch()
{
    static std::atomic<quint64> epochs{0};
    return ++epochs;
}
} // namespace

MpvVideoPlayback::MpvVideoPlayback(Options options, TimerService &timers,
                                   std::shared_ptr<MpvAudioFilterRefusals> refusals)
    : m_options(std::move(options)), m_timers(timers), m_filters(std::move(refusals)),
      m_receiver(std::make_unique<QObject>())
{
    m_mpv = MpvLibrary::get().create();
    if (!m_mpv)
        throw std::runtime_error("libmpv could not create a player.");
    // Options are set before initialize, and a refusal ends the construction with the option's
    // name; optional tolerates "not found" and no other error.
    const auto set = [this](const char *name, const QByteArray &value, bool optional = false) {
        const int result = MpvLibrary::get().setOptionString(m_mpv, name, value.constData());
        // osc, ytdl and the built-in scripts' switches do not exist in a build without scripts:
        // not found is success.
        if (result < 0 && !(optional && result == MPV_ERROR_OPTION_NOT_FOUND))
            throw std::runtime_error(std::string("libmpv refused the option ") + name);
    };
    set("config", "no");
    set("load-scripts", "no");
    set("ytdl", "no", true);
    set("input-default-bindings", "no");
    set("input-vo-keyboard", "no");
    set("osc", "no", true);
    // The scripts built into libmpv (statistics page, console, conditional profiles) would each
    // run a script thread in every player; none has a use without input bindings or an OSD.
    set("load-stats-overlay", "no", true);
    set("load-osd-console", "no", true);
    set("load-auto-profiles", "no", true);
    set("terminal", "no");
    set("access-references", "no");
    set("load-unsafe-playlists", "no");
    set("sub-auto", "no");
    set("audio-file-auto", "no");
    set("vo", m_options.videoOutput.toUtf8());
    if (m_options.audioOutput)
        set("ao", m_options.audioOutput->toUtf8());
    set("pause", "yes");
    set("keep-open", "yes");
    set("idle", "yes");
    set("hr-seek", "yes");
    // libmpv's memory renderer does not turn the picture: a file with a rotation would have it
    // crop a stored frame by the turned frame's size and abort the process. libmpv draws every
    // frame as stored, and the views turn it by the file's rotation.
    set("video-rotate", "no");
    const QByteArray buffer = QByteArray::number(m_options.bufferSizeBytes.value_or(defaultBufferBytes));
    set("demuxer-max-bytes", buffer);
    set("demuxer-max-back-bytes", buffer);
    // A constructor that throws runs no destructor, so the handle has to be destroyed here.
    if (MpvLibrary::get().initialize(m_mpv) < 0) {
        MpvLibrary::get().terminateDestroy(m_mpv);
        m_mpv = nullptr;
        throw std::runtime_error("libmpv could not start a player.");
    }
    // The error stream: libmpv's error-level log messages, end-file events with an error and
    // the error reply of an "af" write (an audio filter refusal).
    // libmpv needs the render context before a file with video loads.
    if (m_options.videoOutput == QLatin1String("libmpv"))
        m_renderer = MpvVideoRenderer::create(m_mpv, m_timers, m_options.drawing);
    MpvLibrary::get().requestLogMessages(m_mpv, "error");
    // libmpv reports an observed property once at the start and then on changes, so m_state fills
    // without being polled.
    MpvLibrary::get().observeProperty(m_mpv, timePos, "time-pos", MPV_FORMAT_DOUBLE);
    MpvLibrary::get().observeProperty(m_mpv, duration, "duration", MPV_FORMAT_DOUBLE);
    MpvLibrary::get().observeProperty(m_mpv, paused, "pause", MPV_FORMAT_FLAG);
    MpvLibrary::get().observeProperty(m_mpv, eofReached, "eof-reached", MPV_FORMAT_FLAG);
    // Observed before the size, so that both reach the renderer together.
    MpvLibrary::get().observeProperty(m_mpv, storedRotation, "current-tracks/video/demux-rotation", MPV_FORMAT_INT64);
    MpvLibrary::get().observeProperty(m_mpv, videoWidth, "video-params/w", MPV_FORMAT_INT64);
    MpvLibrary::get().observeProperty(m_mpv, videoHeight, "video-params/h", MPV_FORMAT_INT64);
    MpvLibrary::get().observeProperty(m_mpv, speed, "speed", MPV_FORMAT_DOUBLE);
    // A raw pointer, since libmpv holds it as callback context; the destructor frees it after
    // terminateDestroy and after the receiver has gone.
    m_wakeup = new Wakeup{m_receiver.get(), this, nextEpoch()};
    MpvLibrary::get().setWakeupCallback(m_mpv, &Wakeup::post, m_wakeup);
    if (!m_options.clock)
        m_ownClock = std::make_unique<SystemClock>();
    m_clock = m_options.clock ? m_options.clock : m_ownClock.get();
    // Players in the audio role get no diagnostics, so uses of m_diagnostics test for null.
    if (m_options.role != DesktopPlaybackRole::audio) {
        m_diagnostics = std::make_unique<DesktopPlaybackDiagnostics>(
            [this, alive = std::weak_ptr<bool>(m_alive)](QString name) { return readWhileAlive(this, alive, name); },
            m_options.role, *m_clock, m_timers);
    }
    LiveMediaPlayers::opened(nameOf(m_options.role));
    if (m_options.live)
        m_options.live->add(this);
}

void MpvVideoPlayback::detachCallbacks()
{
    if (m_mpv)
        MpvLibrary::get().setWakeupCallback(m_mpv, nullptr, nullptr);
}

void MpvVideoPlayback::attachCallbacks()
{
    if (!m_mpv || !m_wakeup)
        return;
    MpvLibrary::get().setWakeupCallback(m_mpv, &Wakeup::post, m_wakeup);
    // What libmpv queued while detached woke nothing.
    Wakeup::post(m_wakeup);
}

// The wakeup is switched off first so that libmpv queues no new drain during the teardown, then
// the renderer goes before the player it belongs to. The Wakeup object stays for calls already
// queued, and drainEvents ignores those once m_mpv is null.
void MpvVideoPlayback::terminateMpv()
{
    MpvLibrary::get().setWakeupCallback(m_mpv, nullptr, nullptr);
    freeRenderer();
    MpvLibrary::get().terminateDestroy(m_mpv);
    m_mpv = nullptr;
}

MpvVideoPlayback::~MpvVideoPlayback()
{
    // Cleared first, so weak holders of m_alive see the player as gone before parts of it are
    // taken down.
    m_alive.reset();
    if (m_options.live)
        m_options.live->remove(this);
    // Still set only if disposeNow did not run, so the player is not counted as closed twice.
    if (m_mpv) {
        terminateMpv();
        LiveMediaPlayers::closed(nameOf(m_options.role));
    }
    // Deleting the receiver drops wakeups still queued for it.
    m_receiver.reset();
    // Queued drains read this object, so it outlives the receiver that would run them.
    delete m_wakeup;
    m_wakeup = nullptr;
    answerOpening();
}

void MpvVideoPlayback::answerOpening()
{
    if (auto opening = std::exchange(m_opening, nullptr))
        opening->setValue();
}

void MpvVideoPlayback::freeRenderer()
{
    // The render context goes first, on its own GL context, while the player still exists.
    m_renderer.reset();
}

// Files a promise under the request's number for handleEvent to answer; the caller has to erase it
// if the send is refused, because then no reply follows.
SharedFuture<int> MpvVideoPlayback::track(quint64 id)
{
    auto promise = std::make_shared<SharedPromise<int>>();
    m_replies[id] = promise;
    return promise->future();
}

QCoro::Task<> MpvVideoPlayback::command(QStringList args)
{
    if (m_disposed)
        co_return;
    std::vector<QByteArray> bytes;
    for (const auto &arg : args)
        bytes.push_back(arg.toUtf8());
    // Borrows the bytes above, which stay in the coroutine's frame; libmpv finds the end of the
    // list by the null pointer.
    std::vector<const char *> argv;
    for (const auto &b : bytes)
        argv.push_back(b.constData());
    argv.push_back(nullptr);
    const quint64 id = ++m_nextRequest;
    auto reply = track(id);
    const int sent = MpvLibrary::get().commandAsync(m_mpv, id, argv.data());
    if (sent < 0) {
        m_replies.erase(id);
        throw std::runtime_error(std::string("libmpv refused a command: ") + MpvLibrary::get().errorString(sent));
    }
    // Resumes with libmpv's reply, or with MPV_ERROR_UNINITIALIZED from disposeNow, which is
    // negative and so throws. The player may be gone by then, so nothing below uses a member.
    const int result = co_await reply;
    if (result < 0)
        throw std::runtime_error(std::string("libmpv command failed: ") + MpvLibrary::get().errorString(result));
}

QCoro::Task<> MpvVideoPlayback::setProperty(QString name, QString value)
{
    if (m_disposed)
        co_return;
    const QByteArray key = name.toUtf8();
    QByteArray text = value.toUtf8();
    char *data = text.data();
    const quint64 id = ++m_nextRequest;
    if (name == QLatin1String("af"))
        m_afRequest = id;
    auto reply = track(id);
    const int sent = MpvLibrary::get().setPropertyAsync(m_mpv, id, key.constData(), MPV_FORMAT_STRING, &data);
    if (sent < 0) {
        m_replies.erase(id);
        throw std::runtime_error(std::string("libmpv refused a property: ") + MpvLibrary::get().errorString(sent));
    }
    const int result = co_await reply;
    // A refused filter chain is not thrown: handleEvent has already passed the refusal to onError,
    // which may write the chain again.
    if (result < 0 && name != QLatin1String("af"))
        throw std::runtime_error(std::string("libmpv property write failed: ") + MpvLibrary::get().errorString(result));
}

void MpvVideoPlayback::drainEvents(quint64 epoch)
{
    // A wakeup for an earlier player, or after dispose, has nothing to read.
    if (m_disposed || !m_mpv || !m_wakeup || epoch != m_wakeup->epoch)
        return;
    // A reply's waiter may dispose of the player and free it before handleEvent returns.
    const std::weak_ptr<bool> alive = m_alive;
    // One wakeup can stand for several events, so the queue is read until it is empty; the timeout
    // of 0 keeps the loop from blocking. An event's data is valid until the next waitEvent, so
    // handleEvent copies what it keeps.
    while (m_mpv) {
        const mpv_event *event = MpvLibrary::get().waitEvent(m_mpv, 0);
        if (!event || event->event_id == MPV_EVENT_NONE)
            break;
        handleEvent(*event);
        if (alive.expired() || m_disposed)
            break;
    }
}

void MpvVideoPlayback::handleEvent(const mpv_event &event)
{
    switch (event.event_id) {
    case MPV_EVENT_PROPERTY_CHANGE: {
        const auto *property = static_cast<const mpv_event_property *>(event.data);
        // False while libmpv has no value, for example before a file is loaded; the cases then
        // fall back to values such as position 0 or speed 1.
        const bool has = property->format != MPV_FORMAT_NONE && property->data;
        switch (event.reply_userdata) {
        case timePos:
            m_state.positionMs = has ? qint64(std::llround(*static_cast<double *>(property->data) * 1000.0)) : 0;
            m_state.positionReportedAtMs = m_clock->monotonicMs();
            break;
        case speed:
            m_state.speed = has ? *static_cast<double *>(property->data) : 1.0;
            break;
        case duration:
            m_state.durationMs = has ? qint64(*static_cast<double *>(property->data) * 1000.0) : 0;
            m_state.isReady = m_state.durationMs > 0;
            break;
        case paused: {
            const bool was = m_state.isPlaying;
            m_state.isPlaying = has && *static_cast<int *>(property->data) == 0;
            // The picture starts moving from here, not from the last report while paused.
            if (!was && m_state.isPlaying)
                m_state.positionReportedAtMs = m_clock->monotonicMs();
            // Diagnostics hear of real changes alone, not of a repeated value. The player may be
            // freed during the call, so m_alive is tested before update is reached.
            if (m_diagnostics && was != m_state.isPlaying) {
                const std::weak_ptr<bool> alive = m_alive;
                m_diagnostics->playingChanged(m_state.isPlaying);
                if (alive.expired())
                    return;
            }
            break;
        }
        case eofReached:
            m_state.isCompleted = has && *static_cast<int *>(property->data) != 0;
            break;
        case storedRotation:
        case videoWidth:
        // Width, height and rotation arrive as separate events, so each one recomputes the size
        // from what is known so far.
        case videoHeight: {
            const std::optional<qint64> value =
                has ? std::optional<qint64>(*static_cast<qint64 *>(property->data)) : std::nullopt;
            if (event.reply_userdata == storedRotation)
                m_storedQuarterTurns = desktopVideoQuarterTurns(value.value_or(0));
            else
                (event.reply_userdata == videoWidth ? m_nativeWidth : m_nativeHeight) =
                    value ? std::optional<int>(int(*value)) : std::nullopt;
            std::optional<QSize> stored;
            if (m_nativeWidth && m_nativeHeight && *m_nativeWidth > 0 && *m_nativeHeight > 0)
                stored = QSize(*m_nativeWidth, *m_nativeHeight);
            // An odd number of turns swaps the sides: 1920 x 1080 stored with 90 degrees is shown
            // as 1080 x 1920. The renderer gets the unturned size, since it draws frames as
            // stored. While no complete size is known, m_state keeps the last one.
            if (stored)
                m_state.size = m_storedQuarterTurns % 2 == 1 ? stored->transposed() : *stored;
            if (m_renderer)
                m_renderer->nativeSize(stored, m_storedQuarterTurns);
            break;
        }
        default: return;
        }
        update();
        return;
    }
    case MPV_EVENT_LOG_MESSAGE: {
        const auto *message = static_cast<const mpv_event_log_message *>(event.data);
        if (message->log_level > MPV_LOG_LEVEL_ERROR)
            return;
        const QString prefix = QString::fromUtf8(message->prefix);
        const QString text = QString::fromUtf8(message->text).trimmed();
        // Without a sound device libmpv plays the picture on in silence: that is no player error
        // (the stage would otherwise be retired on a computer without one).
        if (isMpvAudioOutputFailure(prefix, text)) {
            if (!m_silent)
                playbackLog().warning(QStringLiteral("Session clip plays without sound: no audio output."),
                                      {{"clip", m_tags.isEmpty() ? Json() : Json(m_tags.back())}, {"module", prefix}});
            m_silent = true;
            return;
        }
        onError(prefix + QStringLiteral(": ") + text);
        return;
    }
    case MPV_EVENT_END_FILE: {
        const auto *ended = static_cast<const mpv_event_end_file *>(event.data);
        // Other reasons, such as a normal end or a replaced file, change nothing here; completion
        // is taken from eof-reached.
        if (ended->reason == MPV_END_FILE_REASON_ERROR) {
            playbackLog().debug(QStringLiteral("Session clip ended with an error."),
                                {{"clip", m_tags.isEmpty() ? Json() : Json(m_tags.back())},
                                 {"errorCause", causeOf(ended->error)}});
            onError(QStringLiteral("end of file: ") + QString::fromUtf8(MpvLibrary::get().errorString(ended->error)));
        }
        return;
    }
    case MPV_EVENT_PLAYBACK_RESTART:
        // libmpv sends this when playback resumes after a seek or a load, so a successful seek
        // ends here and not at the command's reply.
        if (m_state.isSeeking) {
            m_state.isSeeking = false;
            update();
        }
        return;
    case MPV_EVENT_COMMAND_REPLY:
    case MPV_EVENT_SET_PROPERTY_REPLY: {
        const auto found = m_replies.find(event.reply_userdata);
        if (found == m_replies.end())
            return;
        // The promise is taken out of the map before it is answered, because its waiter may send
        // new requests or free the player; after setValue no member is touched.
        auto promise = found->second;
        m_replies.erase(found);
        // Reported before the waiter resumes, so the filter state is up to date when it does. The
        // number matches the latest write alone, so the refusal of a chain already replaced is
        // passed over.
        if (event.event_id == MPV_EVENT_SET_PROPERTY_REPLY && event.reply_userdata == m_afRequest && event.error < 0)
            onError(QStringLiteral("audio filter refused: ") + QString::fromUtf8(MpvLibrary::get().errorString(event.error)));
        promise->setValue(event.error);
        return;
    }
    case MPV_EVENT_GET_PROPERTY_REPLY: {
        const auto found = m_reads.find(event.reply_userdata);
        if (found == m_reads.end())
            return;
        auto promise = found->second;
        m_reads.erase(found);
        const auto *property = static_cast<const mpv_event_property *>(event.data);
        std::optional<QString> text;
        if (event.error >= 0 && property && property->format == MPV_FORMAT_STRING && property->data) {
            const QString value = QString::fromUtf8(*static_cast<char **>(property->data));
            if (!value.isEmpty())
                text = value;
        }
        promise->setValue(text);
        return;
    }
    default: return;
    }
}

void MpvVideoPlayback::onError(const QString &message)
{
    // A refused filter is dropped and the chain written again; playback goes on, so the
    // refusal is not a player error (the stage would otherwise be retired for it).
    if (m_filters.noteError(message)) {
        SharedFuture<>::fromTask(applyAudioFilters());
        return;
    }
    // Warned once per opened file: hasError stays set until openMedia clears the state.
    if (!m_state.hasError)
        playbackLog().warning(QStringLiteral("Session clip failed to play."),
                              {{"clip", m_tags.isEmpty() ? Json() : Json(m_tags.back())},
                               {"audioFilter", isMpvAudioFilterFailure(message)}});
    m_state.hasError = true;
    update();
}

void MpvVideoPlayback::update()
{
    // m_changes is disposed together with the player, so events handled late must not notify.
    if (!m_disposed)
        m_changes.notify();
}

QCoro::Task<> MpvVideoPlayback::applyAudioFilters()
{
    if (m_disposed)
        co_return;
    // Set before the write is sent, so an open that starts meanwhile, or after an earlier
    // setChannelMix, does not send the chain a second time.
    m_filtersApplied = true;
    const QString chain = m_filters.nextChain();
    co_await setProperty(QStringLiteral("af"), chain);
}

QCoro::Task<> MpvVideoPlayback::open(QString path)
{
    // Relative paths would name whatever file sits in the working folder.
    if (QDir::isRelativePath(path)) {
        const QString tag = pathTag(path);
        m_tags.append(tag);
        // Fails through the state rather than by throwing, so the caller has to look at hasError.
        onError(QStringLiteral("not an absolute path"));
        co_return;
    }
    const QString url = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    co_await openMedia(url, pathTag(path), false);
}

QCoro::Task<> MpvVideoPlayback::openSequence(QList<DesktopVideoSequencePart> parts)
{
    playbackLog().debug(QStringLiteral("Opening a chaptered recording as one video."), {{"chapters", parts.size()}});
    QStringList paths;
    for (const auto &part : parts) {
        // One relative part refuses the whole sequence before anything is sent to libmpv.
        if (QDir::isRelativePath(part.path)) {
            m_tags.append(pathTag(part.path));
            onError(QStringLiteral("not an absolute path"));
            co_return;
        }
        paths.append(part.path);
    }
    co_await openMedia(desktopVideoSequenceEdl(parts), pathTag(paths.join('\n')), true);
}

QCoro::Task<> MpvVideoPlayback::openMedia(QString url, QString tag, bool sequence)
{
    if (m_disposed) {
        playbackLog().debug(QStringLiteral("Ignored open on a disposed player."));
        co_return;
    }
    if (!m_tags.isEmpty() && m_tags.back() != tag)
        playbackLog().warning(QStringLiteral("A player was handed a second file; it should be opened on a new one."),
                              {{"clip", tag}, {"openCount", m_tags.size() + 1}});
    m_tags.append(tag);
    if (m_diagnostics)
        m_diagnostics->clipOpened(tag);
    m_nativeWidth.reset();
    m_nativeHeight.reset();
    m_storedQuarterTurns = 0;
    // The speed is libmpv's setting across files: no new report of it comes with the file.
    const double speedNow = m_state.speed;
    // Drops the previous file's position, duration, error and size, so the readiness test below
    // cannot pass on old values.
    m_state = {};
    m_state.speed = speedNow;
    if (m_renderer)
        m_renderer->reset();
    playbackLog().info(QStringLiteral("Opening session clip."), {{"clip", tag}, {"openCount", m_tags.size()}});
    bool failed = false;
    QString type;
    try {
        // libmpv takes requests in the order they were sent, so the file loads with the chain in
        // place without waiting for this loop to hear that the write was done: a page painting
        // its first picture would hold the load back that long.
        SharedFuture<> filters;
        // The chain is a setting of the player, so once written it is kept for later files.
        if (!m_filtersApplied)
            filters = SharedFuture<>::fromTask(applyAudioFilters());
        if (filters.isValid() && filters.hasFailed())
            co_await filters;
        // Referenced files are allowed for the sequence text alone, and each of its parts is read
        // as an MP4 container, so a part that is really a playlist or a stream index opens nothing.
        QStringList args{QStringLiteral("loadfile"), url, QStringLiteral("replace")};
        if (sequence)
            args.append(QStringLiteral("access-references=yes,demuxer-lavf-format=mov"));
        // Started, not awaited: both requests are on their way before this coroutine waits for the
        // filter reply.
        const SharedFuture<> loading = SharedFuture<>::fromTask(command(args));
        if (filters.isValid())
            co_await filters;
        co_await loading;
        // The reply to loadfile says that the command was accepted, not that the file opened, so
        // the wait goes on until a duration, an error, disposal or the time limit.
        if (!m_state.isReady && !m_state.hasError && !m_disposed) {
            auto settled = std::make_shared<SharedPromise<>>();
            // Fires through update; on disposal m_changes falls silent, so disposeNow answers
            // m_opening itself.
            auto listening = m_changes.addListener([this, settled] {
                if (m_state.isReady || m_state.hasError || m_disposed)
                    settled->setValue();
            });
            // The result of setValue decides about the warning, so it appears when the time limit
            // ended the wait. The open then finishes normally, without an error.
            auto limit = m_timers.singleShot(openLimitMs, [settled, tag] {
                if (settled->setValue())
                    playbackLog().warning(QStringLiteral("Clip did not become seekable in time; the surface may "
                                                         "show its first frame until the next seek."),
                                          {{"timeoutMs", openLimitMs}, {"clip", tag}});
            });
            m_opening = settled;
            auto ready = settled->future();
            co_await ready;
            // A later open may have put its own promise here, which must stay.
            if (m_opening == settled)
                m_opening.reset();
        }
    } catch (...) {
        failed = true;
        type = ErrorInfo::current().typeName;
    }
    if (failed) {
        // Disposal answers pending commands with an error, which lands here and is expected, so it
        // is not passed to the caller.
        if (m_disposed) {
            playbackLog().debug(QStringLiteral("Open failed after disposal; ignoring."), {{"type", type}});
            co_return;
        }
        throw std::runtime_error("The player could not open the clip.");
    }
}

QCoro::Task<> MpvVideoPlayback::performSeek(qint64 targetUs)
{
    if (m_disposed)
        co_return;
    try {
        // Cut to whole milliseconds and written in seconds: 1234567 becomes 1234 ms and then
        // 1.2340.
        const QStringList args{QStringLiteral("seek"), secondsText(targetUs / 1000, 4), QStringLiteral("absolute")};
        // Set before sending, because the restart event that clears it could be handled before
        // this coroutine resumes.
        m_state.isSeeking = true;
        co_await command(args);
        m_state.isCompleted = false;
        // The landing is reported anew; until then the old report is moved on from the seek only.
        m_state.positionReportedAtMs = m_clock->monotonicMs();
    } catch (...) {
        // A refused seek brings no restart event, so the flag is taken back here.
        m_state.isSeeking = false;
        if (!m_disposed)
            playbackLog().debug(QStringLiteral("Seek failed."), {{"type", ErrorInfo::current().typeName}});
    }
}

QCoro::Task<> MpvVideoPlayback::seek(qint64 positionMs)
{
    if (m_disposed)
        co_return;
    if (!m_seeks)
        m_seeks = std::make_unique<SeekCoalescer>([this](qint64 targetUs) { return performSeek(targetUs); });
    if (m_diagnostics) {
        co_await m_diagnostics->beforeSeek();
        if (m_disposed)
            co_return;
    }
    auto drain = m_seeks->seek(positionMs * 1000);
    co_await drain;
}

// Answers yes when no seek is queued or running and libmpv's position lies within the tolerance.
// For 2000 ms and a tolerance of 20, a time-pos of 2.015 differs by 15000 µs and passes, while
// 2.025 differs by 25000 and fails. A missing or unreadable position counts as not settled.
QCoro::Task<bool> MpvVideoPlayback::isSettledAt(qint64 positionMs, qint64 toleranceMs)
{
    if (m_disposed)
        co_return false;
    // libmpv may still stand at the old target while a queued seek waits its turn.
    if (m_seeks && m_seeks->isBusy())
        co_return false;
    // Both asked at once: one trip to libmpv's core per check, not two.
    auto seekingRead = SharedFuture<std::optional<QString>>::fromTask(readProperty(QStringLiteral("seeking")));
    auto timePosRead = SharedFuture<std::optional<QString>>::fromTask(readProperty(QStringLiteral("time-pos")));
    const auto seeking = co_await seekingRead;
    const auto timePosText = co_await timePosRead;
    // Tested again, as a seek may have been queued or the player disposed while the two reads were
    // under way.
    if (seeking == QStringLiteral("yes") || m_disposed || (m_seeks && m_seeks->isBusy()))
        co_return false;
    if (!timePosText)
        co_return false;
    bool ok = false;
    const double seconds = timePosText->toDouble(&ok);
    if (!ok)
        co_return false;
    const qint64 us = std::llround(seconds * 1'000'000);
    co_return std::llabs(us - positionMs * 1000) <= toleranceMs * 1000;
}

qint64 MpvVideoPlayback::presentPositionMs() const
{
    return desktopVideoPresentPositionMs(m_state, m_clock->monotonicMs());
}

QCoro::Task<std::optional<QString>> MpvVideoPlayback::readProperty(QString name)
{
    if (m_disposed || !m_mpv)
        co_return std::nullopt;
    const quint64 id = ++m_nextRequest;
    auto promise = std::make_shared<SharedPromise<std::optional<QString>>>();
    m_reads[id] = promise;
    const QByteArray key = name.toUtf8();
    if (MpvLibrary::get().getPropertyAsync(m_mpv, id, key.constData(), MPV_FORMAT_STRING) < 0) {
        m_reads.erase(id);
        co_return std::nullopt;
    }
    // Without a reply within 500 ms the caller gets no value. The entry in m_reads stays, so a
    // late reply still finds and removes it.
    auto limit = m_timers.singleShot(500, [promise] { promise->setValue(std::nullopt); });
    auto answer = promise->future();
    const auto value = co_await answer;
    co_return value;
}

QCoro::Task<> MpvVideoPlayback::play()
{
    co_await setProperty(QStringLiteral("pause"), QStringLiteral("no"));
}

QCoro::Task<> MpvVideoPlayback::pause()
{
    co_await setProperty(QStringLiteral("pause"), QStringLiteral("yes"));
}

QCoro::Task<> MpvVideoPlayback::setRate(double rate)
{
    // Written so that NaN is refused too; the exception reaches the caller when it awaits the
    // task.
    if (!(rate > 0))
        throw std::invalid_argument("A playback rate must be greater than 0.");
    co_await setProperty(QStringLiteral("speed"), QString::number(rate, 'g', 6));
}

QCoro::Task<> MpvVideoPlayback::setVolume(double volume)
{
    // 130 becomes 100 and -5 becomes 0; NaN and both infinities become 0, so a broken value is
    // silent rather than loud.
    const double level = std::isfinite(volume) ? std::clamp(volume, 0.0, 100.0) : 0.0;
    co_await setProperty(QStringLiteral("volume"), QString::number(level, 'g', 6));
}

QCoro::Task<> MpvVideoPlayback::setChannelMix(SessionAudioChannelMix mix)
{
    if (m_disposed)
        co_return;
    const bool asRecorded = m_filters.setChannelMix(mix);
    co_await applyAudioFilters();
    playbackLog().debug(QStringLiteral("Channel mix applied"), {{"asRecorded", asRecorded}});
}

QCoro::Task<> MpvVideoPlayback::dispose()
{
    if (m_disposed)
        co_return;
    // Callers that overlap share one teardown and wait for its end.
    if (!m_disposal) {
        if (m_diagnostics)
            m_disposal = SharedFuture<>::fromTask(m_diagnostics->closeBefore([this] { return disposeNow(); }));
        else
            m_disposal = SharedFuture<>::fromTask(disposeNow());
    }
    // A copy, since the player and its m_disposal may be freed while this waits.
    const SharedFuture<> disposal = *m_disposal;
    co_await disposal;
}

QCoro::Task<> MpvVideoPlayback::disposeNow()
{
    if (m_disposed)
        co_return;
    // Set before the teardown, so calls and wakeups that arrive during it turn back.
    m_disposed = true;
    if (m_seeks)
        m_seeks->close();
    if (m_mpv) {
        terminateMpv();
    }
    LiveMediaPlayers::closed(nameOf(m_options.role));
    if (m_options.live)
        m_options.live->remove(this);
    // Waiters of replies that will never come. They are answered last, from locals: a waiter
    // may free the player.
    auto replies = std::move(m_replies);
    m_replies.clear();
    auto reads = std::move(m_reads);
    m_reads.clear();
    m_changes.dispose();
    playbackLog().debug(QStringLiteral("Player disposed."));
    auto opening = std::exchange(m_opening, nullptr);
    // The negative result makes a waiting command or property write throw; an af write ends
    // quietly.
    for (auto &[id, promise] : replies)
        promise->setValue(MPV_ERROR_UNINITIALIZED);
    for (auto &[id, promise] : reads)
        promise->setValue(std::nullopt);
    // Ends an open still waiting for readiness, which the silenced listener could no longer do.
    if (opening)
        opening->setValue();
}

} // namespace quintrel
