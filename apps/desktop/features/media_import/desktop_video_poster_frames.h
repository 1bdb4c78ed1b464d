#pragma once

// Small still images of clips found in a folder, decoded by the ffmpeg program and kept for the
// run: at most two decodes at once, shared by callers that ask for the same file, a failure never
// remembered.

#include "quintrel_core/platform/shared_future.h"

#include <QCoro/QCoroTask>

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QImage>

#include <deque>
#include <list>
#include <memory>
#include <optional>

namespace quintrel {

class TimerService;

class DesktopPosterFrameDecoder {
public:
    virtual ~DesktopPosterFrameDecoder() = default;
    // JPEG bytes of one frame at most longestEdge on its longest side; none when it cannot.
    virtual QCoro::Task<std::optional<QByteArray>> decode(QString path, int longestEdge) = 0;
};

class FfmpegPosterFrameDecoder final : public DesktopPosterFrameDecoder {
public:
    static constexpr qint64 kDefaultTimeLimitMs = 10'000;
    // More than a 240 px JPEG can be: the child is stopped and nothing is kept.
    static constexpr qint64 kMaxOutputBytes = 1 << 20;

    FfmpegPosterFrameDecoder(QString ffmpegPath, TimerService &timers, qint64 timeLimitMs = kDefaultTimeLimitMs);

    QCoro::Task<std::optional<QByteArray>> decode(QString path, int longestEdge) override;

    // The input is named as a local file ("file:" and only the file protocol), so a name that
    // reads like a URL or a protocol prefix is never opened as one.
    static QStringList argumentsFor(const QString &path, int second, int longestEdge);

private:
    struct Attempt {
        std::optional<QByteArray> bytes;
        bool ranCleanly = false;
    };
    QCoro::Task<Attempt> decodeAt(QString path, int second, int longestEdge);

    QString m_ffmpegPath;
    TimerService &m_timers;
    qint64 m_timeLimitMs;
};

class DesktopVideoPosterFrames {
public:
    static constexpr int kMaxConcurrent = 2;
    static constexpr int kMaxEntries = 120;
    static constexpr int kLongestEdge = 240;

    explicit DesktopVideoPosterFrames(std::shared_ptr<DesktopPosterFrameDecoder> decoder);

    // Never fails; a changed file (other size or time) is decoded anew.
    SharedFuture<std::optional<QByteArray>> frameFor(
        const QString &path, const std::optional<QDateTime> &modifiedAt, const std::optional<qint64> &sizeBytes);

    static QString cacheKey(
        const QString &path, const std::optional<QDateTime> &modifiedAt, const std::optional<qint64> &sizeBytes);
    int active() const { return m_state->active; }
    int waiting() const { return int(m_state->waiting.size()); }
    int size() const { return int(m_state->order.size()); }
    bool contains(const QString &key) const { return m_state->entries.contains(key); }

private:
    struct Entry {
        SharedFuture<std::optional<QByteArray>> result;
        std::list<QString>::iterator position;
        quint64 id = 0;
    };
    struct State {
        std::shared_ptr<DesktopPosterFrameDecoder> decoder;
        int active = 0;
        std::deque<std::shared_ptr<SharedPromise<>>> waiting;
        std::list<QString> order; // least recently used first
        QHash<QString, Entry> entries;
        quint64 lastId = 0;
    };
    static QCoro::Task<std::optional<QByteArray>> decodeInTurn(
        std::shared_ptr<State> state, QString path, QString key, quint64 id);

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// A poster or thumbnail as an image, decoded only when its header claims at most maxEdge
// pixels on each side: the bytes come from a camera or a child process.
std::optional<QImage> decodeBoundedPosterImage(const QByteArray &bytes, int maxEdge = 1024);

} // namespace quintrel
