/*
 * Moves session telemetry between the local data folder and a transfer. For an upload, a worker
 * thread reads the sample file and returns its checksum, gzip bytes and uncompressed length. For a
 * download, the store hands out a staged file below telemetry_staging, and commit renames it over
 * the target while discard removes it. Leftover staging is swept before new staging folders are
 * made, and deletion clears a session's staging and then its stream files. Session paths pass
 * through the session folder helpers before they are joined to the data root.
 */
#include "quintrel_core/features/session/data/file_session_telemetry_payload_store.h"

#include "quintrel_core/features/session/data/session_folder.h"
#include "quintrel_core/platform/private_paths.h"
#include "quintrel_core/platform/run_on_worker.h"
#include "quintrel_core/platform/shared_future.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QRegularExpression>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace quintrel {

namespace {

constexpr qint64 kReadChunkBytes = 262144;
constexpr qint64 kFullFlushInputBytes = 4 * kReadChunkBytes;

// Falls back to csv when the trimmed, lower-cased format is empty or holds anything but letters
// and digits: " CSV " gives "csv" and "tar.gz" also gives "csv".
QString safeExtension(const QString &format)
{
    const QString ext = format.trimmed().toLower();
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9]+$"));
    return pattern.match(ext).hasMatch() ? ext : QStringLiteral("csv");
}

void deleteStaging(const QString &folder)
{
    // The link test comes first because isDir follows links: a link is removed itself and the
    // folder it points to stays untouched. A path that does not exist is left alone without an
    // error.
    const QFileInfo info(folder);
    if (info.isSymLink())
        QFile::remove(folder);
    else if (info.isDir())
        QDir(folder).removeRecursively();
}

// Downloads are staged below the user's own data folder, never in the shared temporary
// folder, and only the user may list or open them.
void ensurePrivateStagingFolder(const QString &folder)
{
    constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    const QFileInfo info(folder);
    if (info.isSymLink())
        QFile::remove(folder);
    // mkdir creates a single level, so the parent must exist already. The second isDir accepts a
    // folder that someone else created between the first test and mkdir.
    if (!QFileInfo(folder).isDir() && !QDir().mkdir(folder, ownerOnly) && !QFileInfo(folder).isDir())
        throw std::runtime_error(QStringLiteral("Cannot create the telemetry staging folder %1").arg(folder).toStdString());
    // Also narrows a folder that already existed, which mkdir would have left with its old
    // permissions.
    if (!QFile::setPermissions(folder, ownerOnly))
        throw std::runtime_error(QStringLiteral("Cannot restrict the telemetry staging folder %1").arg(folder).toStdString());
}

// Collects one gzip member in memory. Input goes in through add, the last call must pass Z_FINISH,
// and take then moves the result out. It cannot be copied because the zlib state belongs to one
// owner that frees it.
class GzipEncoder {
public:
    GzipEncoder()
    {
        // Window bits of 15 plus 16 make zlib write a gzip header and trailer instead of its own
        // format.
        if (deflateInit2(&stream_, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("Cannot start the gzip encoder");
    }
    ~GzipEncoder() { deflateEnd(&stream_); }
    GzipEncoder(const GzipEncoder &) = delete;
    GzipEncoder &operator=(const GzipEncoder &) = delete;

    // flush: Z_NO_FLUSH, Z_FULL_FLUSH or Z_FINISH.
    void add(const char *data, qint64 size, int flush)
    {
        stream_.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
        stream_.avail_in = static_cast<uInt>(size);
        int status = Z_OK;
        for (;;) {
            const qsizetype before = out_.size();
            // The bound depends on the remaining input, and the floor of 4096 leaves room for
            // pending output when a flush or finish brings no input.
            const uInt room = static_cast<uInt>(std::max<qint64>(deflateBound(&stream_, stream_.avail_in), 4096));
            out_.resize(before + room);
            stream_.next_out = reinterpret_cast<Bytef *>(out_.data() + before);
            stream_.avail_out = room;
            status = deflate(&stream_, flush);
            const bool filled = stream_.avail_out == 0;
            // Cuts the buffer back to the bytes really written, so the next round appends without
            // a gap.
            out_.resize(before + (room - stream_.avail_out));
            if (status == Z_STREAM_ERROR)
                throw std::runtime_error("gzip encoding failed");
            // Finishing is done only at Z_STREAM_END. Otherwise a completely filled buffer may
            // mean that zlib still holds output, so the loop runs again even when the input is
            // used up.
            if (flush == Z_FINISH ? status == Z_STREAM_END : stream_.avail_in == 0 && !filled)
                break;
        }
    }
    QByteArray take() { return std::move(out_); }

private:
    z_stream stream_{};
    QByteArray out_;
};

class FileStagedTelemetryPayload : public StagedTelemetryPayload {
public:
    FileStagedTelemetryPayload(SessionTelemetryStreamSummary stream, QString localPath, QString target, QString staging)
        : stream_(std::move(stream)), localPath_(std::move(localPath)), target_(std::move(target)),
          staging_(std::move(staging))
    {
    }

    QString file() const override { return staging_; }

    QCoro::Task<SessionTelemetryStreamSummary> commit(qint64 fileSizeBytes) override
    {
        if (const auto failure = makePrivateFolder(QFileInfo(target_).absolutePath()))
            throw std::runtime_error(
                QStringLiteral("Cannot create the folder of %1: %2").arg(localPath_, *failure).toStdString());
        // The mode travels with the file through the rename, so it is set on the staged path
        // first.
        QFile::setPermissions(staging_, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        std::error_code error;
        std::filesystem::rename(staging_.toStdString(), target_.toStdString(), error); // replaces the target
        if (error)
            throw std::runtime_error(
                QStringLiteral("Cannot move the downloaded telemetry into %1").arg(localPath_).toStdString());
        // Set only after the rename succeeded, so a failed commit still lets discard remove the
        // staged file.
        committed_ = true;
        // The summary gets the path relative to the data root, not the absolute target, and the
        // size is the caller's figure.
        co_return stream_.copyWith({.fileSizeBytes = fileSizeBytes, .localPath = localPath_});
    }

    QCoro::Task<> discard() override
    {
        if (!committed_ && QFile::exists(staging_))
            QFile::remove(staging_);
        co_return;
    }

private:
    SessionTelemetryStreamSummary stream_;
    QString localPath_;
    QString target_;
    QString staging_;
    bool committed_ = false;
};

} // namespace

QString safePathSegment(const QString &text, const QString &fallback)
{
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]+"));
    // Trimming before the replacement makes a blank text reach the fallback instead of becoming
    // "_". For example, " lap 1/gps " becomes "lap_1_gps".
    QString segment = text.trimmed();
    segment.replace(unsafe, QStringLiteral("_"));
    if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
        return fallback;
    return segment;
}

// Checksum and length describe the uncompressed bytes. An empty file still gives a complete gzip
// member, with length 0. Throws when the file cannot be opened or a read fails.
EncodedTelemetryFile encodeTelemetryFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("Cannot open %1: %2").arg(path, file.errorString()).toStdString());
    QCryptographicHash digest(QCryptographicHash::Sha256);
    GzipEncoder gzip;
    QByteArray chunk(kReadChunkBytes, Qt::Uninitialized);
    qint64 length = 0;
    qint64 sinceFlush = 0;
    for (;;) {
        const qint64 n = file.read(chunk.data(), chunk.size());
        if (n < 0)
            throw std::runtime_error(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()).toStdString());
        if (n == 0)
            break;
        digest.addData(QByteArrayView(chunk.constData(), n));
        // A full flush before more input, never at the end: any gzip reader reads the member as
        // before, and a reader holding it whole can inflate the parts between on several threads.
        if (sinceFlush >= kFullFlushInputBytes) {
            gzip.add(nullptr, 0, Z_FULL_FLUSH);
            sinceFlush = 0;
        }
        gzip.add(chunk.constData(), n, Z_NO_FLUSH);
        sinceFlush += n;
        length += n;
    }
    gzip.add(nullptr, 0, Z_FINISH);
    return EncodedTelemetryFile{QString::fromLatin1(digest.result().toHex()), gzip.take(), length};
}

FileSessionTelemetryPayloadStore::FileSessionTelemetryPayloadStore(QString dataRoot)
    : m_dataRoot(std::move(dataRoot))
    , m_encodingPool(std::make_unique<QThreadPool>())
{
    m_encodingPool->setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
}

// Defined here because the header only forward declares QThreadPool, and unique_ptr needs the full
// type to delete it. The pool's destructor waits for encodes that are still running.
FileSessionTelemetryPayloadStore::~FileSessionTelemetryPayloadStore() = default;

QString FileSessionTelemetryPayloadStore::defaultLocalPath(const QString &storageKey,
                                                           const SessionTelemetryStreamSummary &stream)
{
    return sessionRelativeDirectory(storageKey) + QLatin1Char('/') + safePathSegment(stream.streamId, QStringLiteral("stream"))
        + QLatin1Char('.') + safeExtension(stream.format);
}

QString FileSessionTelemetryPayloadStore::fileFor(const QString &localPath, const QString &storageKey) const
{
    return QDir(m_dataRoot).filePath(validatedSessionPath(localPath, storageKey));
}

QString FileSessionTelemetryPayloadStore::stagingDirectoryFor(const QString &storageKey) const
{
    return QDir(m_dataRoot).filePath(QStringLiteral("telemetry_staging/") + sessionFolderName(storageKey));
}

QCoro::Task<> FileSessionTelemetryPayloadStore::sweepStagingOnce()
{
    // One sweep per data root and run, shared by every staging of that root.
    static QHash<QString, SharedFuture<>> sweeps;
    // No suspension lies between find and insert, so a second staging on the same thread finds the
    // entry and awaits the same sweep.
    const QString root = QDir(m_dataRoot).absolutePath();
    auto it = sweeps.find(root);
    if (it == sweeps.end()) {
        auto job = [staging = QDir(root).filePath(QStringLiteral("telemetry_staging"))] { deleteStaging(staging); };
        auto task = runOnWorker(std::move(job));
        it = sweeps.insert(root, SharedFuture<>::fromTask(std::move(task)));
    }
    // A copy, because other calls may insert into the hash while this one is suspended and
    // invalidate the iterator.
    SharedFuture<> sweep = it.value();
    try {
        co_await sweep;
    } catch (const std::exception &) {
        // A failed sweep leaves old leftovers; staging goes on.
    }
}

QCoro::Task<std::optional<SessionTelemetryUpload>> FileSessionTelemetryPayloadStore::prepareTelemetryUpload(
    const SessionRecordingSummary &session, const SessionTelemetryStreamSummary &stream)
{
    if (!stream.localPath)
        co_return std::nullopt;
    const QString path = fileFor(*stream.localPath, session.storageKey());
    if (!QFileInfo(path).isFile()) {
        // A missing file is an error only if the summary claims content: a sample count of 12
        // throws, while absent or zero counts mean there is nothing to upload.
        if (stream.fileSizeBytes.value_or(0) > 0 || stream.sampleCount.value_or(0) > 0)
            throw SessionPathError(("Telemetry stream " + stream.streamId + " is missing local file " + *stream.localPath
                                    + ".")
                                       .toStdString());
        co_return std::nullopt;
    }
    auto job = [path] { return encodeTelemetryFile(path); };
    auto task = runOnWorker(std::move(job), m_encodingPool.get());
    EncodedTelemetryFile encoded = co_await std::move(task);
    // The stream is read again after the co_await, so the caller must keep the referenced summary
    // alive until the task ends.
    co_return SessionTelemetryUpload{stream, encoded.length, encoded.checksum, std::move(encoded.compressed)};
}

QCoro::Task<std::unique_ptr<StagedTelemetryPayload>> FileSessionTelemetryPayloadStore::stageTelemetryPayload(
    const QString &storageKey, const SessionTelemetryStreamSummary &stream)
{
    // A recorded path is kept only if it belongs to this session; otherwise the file gets the
    // default name in the session's folder.
    const QString localPath = stream.localPath && isSessionOwnedPath(*stream.localPath, storageKey)
        ? validatedSessionPath(*stream.localPath, storageKey)
        : defaultLocalPath(storageKey, stream);
    const QString target = fileFor(localPath, storageKey);
    const QString stagingDir = stagingDirectoryFor(storageKey);
    // The sweep removes the whole staging root, so it must end before the folders below are
    // created.
    co_await sweepStagingOnce();
    QDir().mkpath(m_dataRoot);
    // Parent before child, since each call creates one level only.
    ensurePrivateStagingFolder(QFileInfo(stagingDir).absolutePath());
    ensurePrivateStagingFolder(stagingDir);
    const QString staging = stagingDir + QLatin1Char('/') + QFileInfo(target).fileName() + QStringLiteral(".download");
    co_return std::make_unique<FileStagedTelemetryPayload>(stream, localPath, target, staging);
}

// Counts outcomes instead of throwing on a file that will not go. With one file removed, one
// refused and one already gone, the result is 1 deleted and 1 failed.
QCoro::Task<TelemetryPayloadDeletion> FileSessionTelemetryPayloadStore::deleteTelemetryPayloads(
    const SessionRecordingSummary &session)
{
    TelemetryPayloadDeletion result;
    const QString key = session.storageKey();
    try {
        deleteStaging(stagingDirectoryFor(key));
    } catch (const SessionPathError &) {
        co_return result; // a key that names no folder owns no files
    }
    for (const auto &stream : session.normalizedTelemetryStreams()) {
        if (!stream.localPath || !isSessionOwnedPath(*stream.localPath, key))
            continue;
        const QString path = fileFor(*stream.localPath, key);
        const QFileInfo info(path);
        // exists follows links and is false for a dangling one, so the link test keeps such a link
        // from being left behind.
        if (!info.exists() && !info.isSymLink())
            continue;
        if (QFile::remove(path))
            ++result.deleted;
        else
            ++result.failed;
    }
    co_return result;
}

} // namespace quintrel
