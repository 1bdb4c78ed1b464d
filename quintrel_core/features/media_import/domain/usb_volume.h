#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include "quintrel_core/platform/json.h"

#include <optional>

namespace quintrel {

// A folder or volume the user granted.
struct UsbVolume {
    QString rootPath;
    QString label; // the last non-empty component of the path
    std::optional<QString> uuid;
    bool removable = false;

    // "UsbVolume(label: …, uuid: …, removable: …)": the path stays out of logs.
    QString toString() const;
    bool operator==(const UsbVolume &) const = default;
};

// A file on a granted volume.
struct UsbDocumentEntry {
    QString path; // absolute
    QString name;
    QString relativePath; // below the volume root; the file name for a file outside it
    qint64 sizeBytes = 0;
    QDateTime modifiedAt;

    // The name of the folder directly holding the entry; "/" and "\" both separate.
    QString parentFolder() const;
    // "UsbDocumentEntry(relativePath: …, sizeBytes: …)".
    QString toString() const;
    bool operator==(const UsbDocumentEntry &) const = default;
};

struct UsbCopyProgress {
    qint64 bytesCopied = 0; // of the current file
    bool operator==(const UsbCopyProgress &) const = default;
};

// A file of a folder audio match made ready for the session audio importer.
struct StagedAudioFile {
    QString path;
    std::optional<QDateTime> startedAt;
    bool isTemporaryCopy = false; // a staging copy, deleted after use
    bool operator==(const StagedAudioFile &) const = default;
};

enum class CameraDeviceType { goPro };
// "gopro".
QString cameraDeviceTypeId(CameraDeviceType type);

// A camera or source the import services are pointed at.
struct CameraDevice {
    QString name;
    QString remoteId;
    CameraDeviceType type = CameraDeviceType::goPro;

    static CameraDevice usbCamera();
    static CameraDevice folderSource();
    // Loading a simulated camera's media gives nothing.
    bool isSimulator() const;
    // "name", "remoteId" and "type" (the type's id).
    Json toJson() const;

    bool operator==(const CameraDevice &) const = default;
};

} // namespace quintrel
