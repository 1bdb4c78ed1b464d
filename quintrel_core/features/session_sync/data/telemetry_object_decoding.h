#pragma once

#include "quintrel_core/features/session/domain/session_telemetry_stream_summary.h"
#include "quintrel_core/features/session/domain/telemetry_bytes_watcher.h"

#include <QCoro/QCoroTask>

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

// Download ceilings and sizes of telemetry objects.
inline constexpr qint64 kTelemetryDefaultDownloadCeiling = 16'777'216;
inline constexpr qint64 kTelemetryDownloadHeadroom = 1'048'576;
inline constexpr qint64 kTelemetryGzipRatioEstimate = 12;
inline constexpr qint64 kTelemetryGzipEstimateCap = 67'108'864;
inline constexpr qint64 kTelemetryDeflateRatioBound = 1'032;
inline constexpr qint64 kTelemetryLargeTransferThreshold = 33'554'432;
inline constexpr qint64 kTelemetryFileReadChunk = 262'144;

// What a stored object looks like before it is decoded: gzip by its first two bytes, and the
// trailer's length field (decoded length modulo 2^32) when it has one.
struct TelemetryObjectShape {
    bool gzip = false;
    std::optional<quint32> trailerSize;
    qint64 storedLength = 0;
    bool operator==(const TelemetryObjectShape &) const = default;
};
TelemetryObjectShape telemetryObjectShape(const QByteArray &bytes);

struct TelemetryBytesDecode {
    QByteArray bytes;
    bool filledBuffer = false;
    bool verified = false;
};
struct TelemetryFileDecode {
    QByteArray bytes;
    bool verified = false;
};
struct TelemetryFileToDecode {
    qint64 length = 0;
    bool verified = false;
};
struct TelemetryBytesToFileDecode {
    qint64 length = 0;
    bool filledBuffer = false;
    bool verified = false;
};

// The descriptor's positive storageSizeBytes, then its positive fileSizeBytes.
QList<qint64> recordedTelemetryObjectSizes(const SessionTelemetryStreamSummary &stream);

// Decode (gunzip, or copy a plain object) and verify on a worker: against the checksum when
// there is one, else by the gzip trailer or the recorded sizes. Throw TelemetryTooLargeError
// past 256 MiB. A watcher sees the decoded bytes while they are written.
QCoro::Task<TelemetryBytesDecode> decodeAndVerifyTelemetryStorageBytes(std::optional<QString> checksum, qint64 ceiling,
    QByteArray bytes, QList<qint64> recordedSizes, std::shared_ptr<TelemetryBytesWatcher> watcher = {});
QCoro::Task<TelemetryFileDecode> decodeAndVerifyTelemetryStorageFile(std::optional<QString> checksum, QString path,
    QList<qint64> recordedSizes, std::shared_ptr<TelemetryBytesWatcher> watcher = {});
QCoro::Task<TelemetryFileToDecode> decodeAndVerifyTelemetryStorageFileTo(
    QString destination, std::optional<QString> checksum, QString path, QList<qint64> recordedSizes);
QCoro::Task<TelemetryBytesToFileDecode> decodeAndVerifyTelemetryStorageBytesToFile(QString destination,
    std::optional<QString> checksum, qint64 ceiling, QByteArray bytes, QList<qint64> recordedSizes);
// The same work, on the calling thread.
TelemetryBytesDecode decodeTelemetryStorageBytesNow(const std::optional<QString> &checksum, qint64 ceiling,
    const QByteArray &bytes, const QList<qint64> &recordedSizes, TelemetryBytesWatcher *watcher = nullptr);

// The in-memory download ceiling for a descriptor and what the object's metadata says.
qint64 telemetryDownloadMaxBytes(const SessionTelemetryStreamSummary &stream,
    const std::optional<QString> &metadataEncoding, const std::optional<qint64> &metadataSize);
// "gzip" when either names gzip, else the descriptor's.
std::optional<QString> telemetryEffectiveEncoding(
    const std::optional<QString> &metadataEncoding, const std::optional<QString> &descriptorEncoding);
bool isTelemetryDownloadSizeExceeded(const std::exception_ptr &error);
// Expected decoded size of a downloaded file; 0 when it cannot be read.
qint64 telemetryFileDecodedSizeHint(const QString &path);

// Removes every entry of the folder but the download folders held by a running instance of the
// program (another may share the folder); answers how many went.
int sweepTelemetryDownloadDirectory(const QString &folder);
// A new private folder ("download-XXXXXX") below the root, locked while it lives so that a sweep
// by another instance leaves it alone, and removed with its contents when it goes. Throws
// std::runtime_error when no such folder can be made.
class TelemetryDownloadFolder {
public:
    explicit TelemetryDownloadFolder(const QString &root);
    ~TelemetryDownloadFolder();
    TelemetryDownloadFolder(const TelemetryDownloadFolder &) = delete;
    TelemetryDownloadFolder &operator=(const TelemetryDownloadFolder &) = delete;

    QString path() const { return m_path; }
    QString filePath(const QString &name) const { return m_path + u'/' + name; }
    // Removes the folder and lets go of it; false when something of it stayed.
    bool remove();

private:
    QString m_path;
    int m_fd = -1;
};
// Sweeps a folder once per process; later callers wait for the same sweep.
QCoro::Task<> sweepTelemetryDownloadsOnce(QString folder);
// A private folder of this user below the temporary folder.
QString defaultTelemetryDownloadDirectory();
// Creates the folder with mode 0700 when missing; refuses (std::runtime_error) a link, a
// non-folder or a folder of another user.
void ensurePrivateTelemetryDirectory(const QString &folder);

// Runs the action at once when the size is at most 32 MiB; larger transfers and decodes run
// one at a time across the process, in the order they arrive.
QCoro::Task<> throughLargeTelemetryGate(qint64 size, std::function<QCoro::Task<>()> action);

} // namespace quintrel
