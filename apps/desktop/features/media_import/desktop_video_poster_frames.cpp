/*
 * Turns video files into small JPEG stills by running ffmpeg and keeps the results in memory. A
 * request goes to frameFor, which answers from the entry table or starts decodeInTurn; that waits
 * for a decode slot, asks the decoder, passes the slot on and drops its entry on failure. The
 * order list and the entry table describe the same keys and must change together.
 * decodeBoundedPosterImage stands apart and turns encoded bytes into an image.
 */
#include "apps/desktop/features/media_import/desktop_video_poster_frames.h"

#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/ffmpeg_process.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/time_limit.h"

#include <QtCore/QBuffer>
#include <QtGui/QImageReader>

namespace quintrel {

namespace {

AppLogger &posterLog() { return AppLog::of(QStringLiteral("desktop.import.poster")); }

} // namespace

FfmpegPosterFrameDecoder::FfmpegPosterFrameDecoder(QString ffmpegPath, TimerService &timers, qint64 timeLimitMs)
    : m_ffmpegPath(std::move(ffmpegPath))
    , m_timers(timers)
    , m_timeLimitMs(timeLimitMs)
{
}

// Option order matters to ffmpeg: -ss before -i seeks in the input, and -threads applies to the
// decoder before -i and to the encoder after it. With an edge of 240 a 1920x1080 frame comes out
// as 240x135.
QStringList FfmpegPosterFrameDecoder::argumentsFor(const QString &path, int second, int longestEdge)
{
    const QString edge = QString::number(longestEdge);
    // No thread beside the main one: a frame-threaded decoder fills its pipeline before the first
    // frame comes out, the filter graph and the encoder would each start a pool for one small
    // picture, and two posters are decoded at once anyway. The picture is the same.
    return {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
        QStringLiteral("-nostdin"), QStringLiteral("-filter_threads"), QStringLiteral("1"), QStringLiteral("-threads"),
        QStringLiteral("1"), QStringLiteral("-ss"), QString::number(second), QStringLiteral("-protocol_whitelist"),
        QStringLiteral("file"), QStringLiteral("-i"), QStringLiteral("file:") + path, QStringLiteral("-frames:v"),
        QStringLiteral("1"), QStringLiteral("-an"), QStringLiteral("-vf"),
        QStringLiteral("scale=%1:%1:force_original_aspect_ratio=decrease").arg(edge), QStringLiteral("-threads"),
        QStringLiteral("1"), QStringLiteral("-q:v"), QStringLiteral("5"), QStringLiteral("-f"),
        QStringLiteral("image2pipe"), QStringLiteral("-vcodec"), QStringLiteral("mjpeg"), QStringLiteral("pipe:1")};
}

QCoro::Task<std::optional<QByteArray>> FfmpegPosterFrameDecoder::decode(QString path, int longestEdge)
{
    const Attempt first = co_await decodeAt(path, 1, longestEdge);
    // Only a clean run that gave no picture goes on to second 0; after a timeout, a crash or too
    // much output the answer is none.
    if (first.bytes || !first.ranCleanly)
        co_return first.bytes;
    // A clip shorter than a second has no frame at second 1, and ffmpeg still exits 0.
    const Attempt second = co_await decodeAt(path, 0, longestEdge);
    co_return second.bytes;
}

QCoro::Task<FfmpegPosterFrameDecoder::Attempt> FfmpegPosterFrameDecoder::decodeAt(
    QString path, int second, int longestEdge)
{
    try {
        auto process = FfmpegProcess::create(m_ffmpegPath, argumentsFor(path, second, longestEdge), &m_timers);
        process->setTimeLimit(m_timeLimitMs);
        auto collected = std::make_shared<QByteArray>();
        auto overflowed = std::make_shared<bool>(false);
        // A strong pointer in the process's own handler would let the process keep itself alive.
        std::weak_ptr<FfmpegProcess> weak = process;
        process->onStandardOutput([collected, overflowed, weak](const QByteArray &chunk) {
            if (*overflowed)
                return;
            // Output of exactly 1,048,576 bytes still passes; one byte more drops everything, and
            // the flag makes later chunks ignored.
            if (collected->size() + chunk.size() > kMaxOutputBytes) {
                *overflowed = true;
                collected->clear();
                if (auto running = weak.lock())
                    running->kill();
                return;
            }
            collected->append(chunk);
        });
        process->onStandardErrorLine([](const QByteArray &) {});
        co_await process->start();
        const FfmpegProcessExit exit = co_await process->finished();
        if (exit.timedOut)
            throw TimeoutError(m_timeLimitMs);
        if (*overflowed) {
            posterLog().trace(QStringLiteral("Poster frame not decoded."),
                Json {{"exitCode", exit.exitCode}, {"reason", QStringLiteral("output_too_large")}});
            co_return Attempt {std::nullopt, false};
        }
        if (exit.exitCode == 0 && !exit.crashed && !collected->isEmpty())
            co_return Attempt {*collected, true};
        posterLog().trace(QStringLiteral("Poster frame not decoded."), Json {{"exitCode", exit.exitCode}});
        // Exit code 0 with no bytes counts as a clean run, which is what makes decode try second
        // 0.
        co_return Attempt {std::nullopt, exit.exitCode == 0 && !exit.crashed && !exit.killed};
    } catch (const std::exception &failure) {
        posterLog().trace(
            QStringLiteral("Poster frame decode could not run."), Json {{"type", typeNameOf(typeid(failure))}});
    }
    co_return Attempt {std::nullopt, false};
}

DesktopVideoPosterFrames::DesktopVideoPosterFrames(std::shared_ptr<DesktopPosterFrameDecoder> decoder)
{
    m_state->decoder = std::move(decoder);
}

QString DesktopVideoPosterFrames::cacheKey(
    const QString &path, const std::optional<QDateTime> &modifiedAt, const std::optional<qint64> &sizeBytes)
{
    const QString size = sizeBytes ? QString::number(*sizeBytes) : QStringLiteral("null");
    const QString time
        = modifiedAt ? QString::number(modifiedAt->toMSecsSinceEpoch() * 1000) : QStringLiteral("null");
    // A null character cannot occur in a file path, so the three parts cannot run into each other.
    // Size 10 without a time gives the path, "10" and "null".
    return path + QChar(0) + size + QChar(0) + time;
}

SharedFuture<std::optional<QByteArray>> DesktopVideoPosterFrames::frameFor(
    const QString &path, const std::optional<QDateTime> &modifiedAt, const std::optional<qint64> &sizeBytes)
{
    const QString key = cacheKey(path, modifiedAt, sizeBytes);
    State &state = *m_state;
    if (auto it = state.entries.find(key); it != state.entries.end()) {
        // A hit moves to the recently used end; splice keeps list iterators valid, so the stored
        // position still holds.
        state.order.splice(state.order.end(), state.order, it->position);
        return it->result;
    }
    // The entry stands before the decode starts, so a decoder that answers at once still finds it.
    const quint64 id = ++state.lastId;
    state.order.push_back(key);
    state.entries.insert(key, Entry {{}, std::prev(state.order.end()), id});
    auto result = SharedFuture<std::optional<QByteArray>>::fromTask(decodeInTurn(m_state, path, key, id));
    // Looked up again because a decode that failed at once has already removed its entry. The id
    // tells this request's entry from a later one under the same key.
    if (auto it = state.entries.find(key); it != state.entries.end() && it->id == id)
        it->result = result;
    // Entry 121 pushes out the least recently used key. A decode still running for it goes on, and
    // its callers keep their future.
    while (int(state.order.size()) > kMaxEntries) {
        state.entries.remove(state.order.front());
        state.order.pop_front();
    }
    return result;
}

QCoro::Task<std::optional<QByteArray>> DesktopVideoPosterFrames::decodeInTurn(
    std::shared_ptr<State> state, QString path, QString key, quint64 id)
{
    // A waiter does not count itself: it takes over the slot of the decode that wakes it. With two
    // running and one waiting, the first to end leaves active at 2.
    if (state->active >= kMaxConcurrent) {
        auto signal = std::make_shared<SharedPromise<>>();
        state->waiting.push_back(signal);
        co_await signal->future();
    } else {
        ++state->active;
    }
    std::optional<QByteArray> bytes;
    try {
        bytes = co_await state->decoder->decode(path, kLongestEdge);
    } catch (const std::exception &failure) {
        posterLog().trace(QStringLiteral("Poster frame decoder threw."), Json {{"type", typeNameOf(typeid(failure))}});
    }
    if (bytes && bytes->isEmpty())
        bytes.reset();
    // The slot passes straight to the first waiter.
    if (!state->waiting.empty()) {
        auto next = state->waiting.front();
        // Removed before it is woken, in case the waiter runs on inside setValue.
        state->waiting.pop_front();
        next->setValue();
    } else {
        --state->active;
    }
    // Failures are not remembered: the next request decodes again.
    if (!bytes) {
        // The key may have been evicted and asked for again meanwhile; the entry then has another
        // id and must stay.
        if (auto it = state->entries.find(key); it != state->entries.end() && it->id == id) {
            state->order.erase(it->position);
            state->entries.erase(it);
        }
    }
    co_return bytes;
}

std::optional<QImage> decodeBoundedPosterImage(const QByteArray &bytes, int maxEdge)
{
    if (bytes.isEmpty())
        return std::nullopt;
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    QImageReader reader(&buffer);
    // The size is asked for before the pixels are decoded, so an oversized picture is turned away
    // early. With the default of 1024, 2000x10 is refused, and so is a size the reader cannot
    // tell.
    const QSize claimed = reader.size();
    if (!claimed.isValid() || claimed.width() > maxEdge || claimed.height() > maxEdge)
        return std::nullopt;
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return std::nullopt;
    return image;
}

} // namespace quintrel
