/*
 * Hashes audio files on a pool thread and hands progress and result back to a waiting coroutine. A
 * fingerprint request stats the file, looks in a process-wide cache and otherwise awaits hashFile,
 * which starts the worker and drains its messages from a mutex-guarded channel. When the channel
 * is empty the coroutine parks on a promise that a later message fulfils on the caller's thread,
 * so the caller needs a running event loop. Matching and identity choose between this full hash
 * and a form based on length alone.
 */
#include "quintrel_core/features/session_audio/data/session_audio_fingerprints.h"

#include "quintrel_core/platform/copy_of.h"
#include "quintrel_core/platform/shared_future.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>
#include <QtCore/QMetaObject>
#include <QtCore/QMutex>
#include <QtCore/QObject>
#include <QtCore/QScopeGuard>
#include <QtCore/QThreadPool>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <memory>
#include <variant>

namespace quintrel {

namespace {

constexpr qsizetype kFingerprintCacheSize = 64;
constexpr qint64 kHashBlockBytes = 65'536;

struct FingerprintCacheEntry {
    QString path;
    QString digest;
    qint64 modifiedUs = 0;
    qint64 size = 0;
};

// Process-wide, oldest first; only the UI loop touches it.
QList<FingerprintCacheEntry> &fingerprintCache()
{
    static QList<FingerprintCacheEntry> cache;
    return cache;
}

struct HashFailure {
    QString text;
    bool isMissing() const { return text.contains(u"No such file") || text.contains(u"PathNotFound"); }
};

struct HashDigest {
    QString hex;
};

using HashMessage = std::variant<double, HashDigest, HashFailure>;

// The reply channel between one hash worker and its caller. The worker posts only while
// the caller has not killed it, so the receiver is alive whenever it is posted to.
struct HashChannel {
    QMutex mutex;
    std::deque<HashMessage> messages;
    // Guarded by mutex, whereas stop is atomic so that the worker can poll it before each block
    // without the lock.
    bool killed = false;
    std::atomic<bool> stop {false};
    QObject *receiver = nullptr; // owned by the caller, on its thread
    std::shared_ptr<SharedPromise<>> wake;

    // self is the shared pointer to this same channel; the queued call holds it, so the channel
    // lives until that call has run or been discarded.
    void send(HashMessage message, const std::shared_ptr<HashChannel> &self)
    {
        // Held across the post as well: kill() has to wait for it, so the receiver cannot be
        // destroyed between the killed test and invokeMethod.
        QMutexLocker lock(&mutex);
        if (killed)
            return;
        messages.push_back(std::move(message));
        QMetaObject::invokeMethod(
            receiver,
            [self] {
                // The slot is emptied before setValue, so one promise is never set twice when
                // several calls were queued before the coroutine ran.
                if (auto w = std::exchange(self->wake, nullptr))
                    w->setValue();
            },
            Qt::QueuedConnection);
    }

    void kill()
    {
        stop = true;
        QMutexLocker lock(&mutex);
        killed = true;
    }
};

void runHashWorker(const std::shared_ptr<HashChannel> &channel, const QString &path, const std::optional<QString> &copyTo)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        channel->send(HashFailure {in.errorString()}, channel);
        return;
    }
    const qint64 length = in.size();
    std::optional<QFile> copy;
    if (copyTo) {
        copy.emplace(*copyTo);
        if (!copy->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            channel->send(HashFailure {copy->errorString()}, channel);
            return;
        }
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray block(kHashBlockBytes, Qt::Uninitialized);
    qint64 read = 0;
    double lastSent = 0;
    for (;;) {
        // Leaving without a message strands nobody, because stop is set only by the caller, which
        // no longer waits.
        if (channel->stop)
            return;
        const qint64 n = in.read(block.data(), kHashBlockBytes);
        if (n < 0) {
            channel->send(HashFailure {in.errorString()}, channel);
            return;
        }
        if (n == 0)
            break;
        hash.addData(QByteArrayView(block.constData(), n));
        if (copy && copy->write(block.constData(), n) != n) {
            channel->send(HashFailure {copy->errorString()}, channel);
            return;
        }
        read += n;
        // An empty file skips this and goes straight to its digest. A 10 MiB file takes 160 blocks
        // of 0.625 % each, so every second block reports: 1.25 %, 2.5 % and so on.
        if (length >= 1) {
            const double fraction = double(read) / double(length);
            if (fraction - lastSent >= 0.01) {
                channel->send(fraction, channel);
                lastSent = fraction;
            }
        }
    }
    // The digest is sent only after the copy has been flushed and closed without error, so
    // receiving it also means the copy was written in full.
    if (copy) {
        if (!copy->flush()) {
            channel->send(HashFailure {copy->errorString()}, channel);
            return;
        }
        copy->close();
        if (copy->error() != QFileDevice::NoError) {
            channel->send(HashFailure {copy->errorString()}, channel);
            return;
        }
    }
    channel->send(HashDigest {QString::fromLatin1(hash.result().toHex())}, channel);
}

} // namespace

SessionAudioFingerprints::FileStatus SessionAudioFingerprints::fileStatus(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        throw SessionAudioException(errno == ENOENT || errno == ENOTDIR ? SessionAudioFailure::missingFile
                                                                        : SessionAudioFailure::invalidFile);
    }
    // Seconds and nanoseconds are joined into microseconds: 1 s and 500,000,000 ns give 1,500,000.
    return {qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1'000'000 + st.st_mtim.tv_nsec / 1000};
}

QString SessionAudioFingerprints::sizeFingerprint(qint64 bytes)
{
    return QStringLiteral("size:") + QString::number(bytes);
}

void SessionAudioFingerprints::rememberFingerprint(const QString &path, qint64 size, qint64 modifiedUs,
                                                   const QString &digest)
{
    QList<FingerprintCacheEntry> &cache = fingerprintCache();
    // The path's old entry goes first, so refreshing a file in a full cache does not push out
    // another one. A cache hit does not move its entry, so eviction follows the order of
    // insertion.
    cache.removeIf([&](const FingerprintCacheEntry &e) { return e.path == path; });
    if (cache.size() >= kFingerprintCacheSize)
        cache.removeFirst();
    cache.append({path, digest, modifiedUs, size});
}

QCoro::Task<QString> SessionAudioFingerprints::fingerprint(QString path, SessionAudioCancelCheck isCancelled,
                                                           SessionAudioProgress onProgress)
{
    // Taken before hashing: if the file is modified meanwhile, the entry carries the older time
    // and size, and the next lookup hashes again instead of trusting the digest.
    const FileStatus status = fileStatus(path);
    for (const FingerprintCacheEntry &e : fingerprintCache()) {
        if (e.path == path && e.size == status.size && e.modifiedUs == status.modifiedUs) {
            if (onProgress)
                onProgress(1.0);
            co_return e.digest;
        }
    }
    auto hashing = hashFile(path, std::move(isCancelled), std::move(onProgress));
    const QString digest = co_await hashing;
    rememberFingerprint(path, status.size, status.modifiedUs, digest);
    co_return digest;
}

QCoro::Task<QString> SessionAudioFingerprints::hashFile(QString path, SessionAudioCancelCheck isCancelled,
                                                        SessionAudioProgress onProgress, std::optional<QString> copyTo)
{
    auto channel = std::make_shared<HashChannel>();
    const auto receiver = std::make_unique<QObject>();
    channel->receiver = receiver.get();
    // Killed in every case, success or failure, before the receiver goes.
    const auto killer = qScopeGuard([channel] { channel->kill(); });
    QThreadPool::globalInstance()->start([channel, path, copyTo] { runHashWorker(channel, path, copyTo); });
    for (;;) {
        std::optional<HashMessage> message;
        SharedFuture<> woken;
        {
            QMutexLocker lock(&channel->mutex);
            if (!channel->messages.empty()) {
                message = std::move(channel->messages.front());
                channel->messages.pop_front();
            } else {
                // A message posted after the queue was found empty still wakes the coroutine,
                // since its queued call runs on this thread, after the promise is in place.
                channel->wake = std::make_shared<SharedPromise<>>();
                woken = channel->wake->future();
            }
        }
        // Being woken does not promise a message: the call queued for one already popped can
        // fulfil a newer promise, so the loop looks again.
        if (!message) {
            co_await woken;
            continue;
        }
        if (const double *fraction = std::get_if<double>(&*message)) {
            // Cancellation is noticed only when a fraction arrives; an empty file sends none and
            // runs through to its digest.
            if (isCancelled && isCancelled()) {
                channel->kill();
                throw SessionAudioException(SessionAudioFailure::cancelled);
            }
            if (onProgress)
                onProgress(*fraction);
        } else if (const HashDigest *digest = std::get_if<HashDigest>(&*message)) {
            if (onProgress)
                onProgress(1.0);
            co_return copyOf(digest->hex);
        } else {
            const HashFailure &failure = std::get<HashFailure>(*message);
            throw SessionAudioException(failure.isMissing() ? SessionAudioFailure::missingFile
                                                            : SessionAudioFailure::invalidFile);
        }
    }
}

QCoro::Task<bool> SessionAudioFingerprints::matchesFingerprint(QString path, const SessionAudioTrack &track,
                                                               SessionAudioCancelCheck isCancelled)
{
    const QString expected = track.fingerprint();
    // "size:1234" compares 1234 with the file's length and reads no content. Text after the colon
    // that is not a number counts as no match.
    if (expected.startsWith(u"size:")) {
        bool ok = false;
        const qint64 size = expected.mid(5).toLongLong(&ok);
        if (!ok)
            co_return false;
        co_return fileStatus(path).size == size;
    }
    auto hashing = fingerprint(path, std::move(isCancelled));
    const QString digest = co_await hashing;
    co_return digest == expected;
}

QCoro::Task<SessionAudioFileIdentity> SessionAudioFingerprints::identityFor(
    QString path, bool hashNow, SessionAudioCancelCheck isCancelled, SessionAudioKind kind,
    SessionAudioProgress onProgress, std::optional<int> chapterIndex, std::optional<QString> videoGroupId)
{
    // A grouped video is never hashed. Group "g7", chapter 2 gives the id "video-g7-2" next to a
    // size fingerprint; without a chapter index the id ends in 0.
    if (kind == SessionAudioKind::video && videoGroupId) {
        const qint64 size = fileStatus(path).size;
        if (onProgress)
            onProgress(1.0);
        co_return SessionAudioFileIdentity {
            sizeFingerprint(size), QStringLiteral("video-%1-%2").arg(*videoGroupId).arg(chapterIndex.value_or(0))};
    }
    if (!hashNow)
        co_return SessionAudioFileIdentity {};
    auto hashing = fingerprint(path, std::move(isCancelled), std::move(onProgress));
    const QString digest = co_await hashing;
    co_return SessionAudioFileIdentity {digest, digest};
}

} // namespace quintrel
