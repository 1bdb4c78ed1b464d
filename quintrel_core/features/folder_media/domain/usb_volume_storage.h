#pragma once

#include "quintrel_core/features/media_import/domain/usb_volume.h"
#include "quintrel_core/features/session_video/data/mp4_display_frame_probe.h"

#include <QCoro/QCoroTask>

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <optional>

namespace quintrel {

// Header facts read from a volume file; all absent when nothing could be read.
struct UsbEntryMedia {
    std::optional<qint64> durationMs;
    std::optional<QDateTime> createdAt; // resolved against the camera clock, UTC
    // Capture start on the camera's own clock: the calendar fields of the reading, held as UTC.
    std::optional<QDateTime> cameraClockStartedAt;
    std::optional<GoProHeaderClockCheck> headerClockCheck;
    // The file is no video this program can read (empty, not a video, cut off before its index).
    bool unreadable = false;
    // The errno of a file that could not be opened (its permissions refuse it, say); 0 when it opened.
    int openError = 0;

    bool operator==(const UsbEntryMedia &) const = default;
};

using ImportIsCancelled = std::function<bool()>;
using UsbCopyProgressSink = std::function<void(UsbCopyProgress)>;

// The granted folders or volumes the folder service reads footage from.
class UsbVolumeStorage {
public:
    virtual ~UsbVolumeStorage() = default;

    // The remembered grant while it is still readable.
    virtual QCoro::Task<std::optional<UsbVolume>> resolveGrantedVolume() = 0;
    // Asks the user for a folder; none when the user cancels.
    virtual QCoro::Task<std::optional<UsbVolume>> requestVolumeAccess() = 0;
    virtual QCoro::Task<> releaseVolumeAccess() = 0;
    // Every file below the root (or below relativePath); an absent sub-folder gives nothing.
    // Throws UsbVolumeDisconnectedException when the root is gone or the listing breaks off.
    virtual QCoro::Task<QList<UsbDocumentEntry>> listEntries(UsbVolume volume, QString relativePath = {}) = 0;
    virtual QCoro::Task<std::optional<QByteArray>> readEntryHead(UsbDocumentEntry entry, qint64 byteCount) = 0;
    virtual QCoro::Task<UsbEntryMedia> readEntryMedia(UsbDocumentEntry entry) = 0;
    virtual QCoro::Task<> copyEntry(UsbDocumentEntry entry, QString destination, ImportIsCancelled isCancelled,
        UsbCopyProgressSink onProgress) = 0;
    // A cancelled copy removes what it wrote and completes normally: callers ask their own
    // cancellation again right after.
    virtual QCoro::Task<> copyLocalFile(QString source, QString destination, ImportIsCancelled isCancelled,
        UsbCopyProgressSink onProgress) = 0;
    virtual std::optional<QString> localPathForEntry(const UsbDocumentEntry &entry) const = 0;
    // The path when its file is readable now.
    virtual QCoro::Task<std::optional<QString>> resolveLinkedFilePath(QString path) = 0;
};

} // namespace quintrel
