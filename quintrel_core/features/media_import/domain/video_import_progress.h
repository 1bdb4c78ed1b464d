#pragma once

#include <QtCore/QtGlobal>

#include <optional>

namespace quintrel {

// What an import is doing, in the order an import passes through.
enum class VideoImportStage {
    idle,
    detectingCamera,
    preparingBluetooth,
    connectingUsb, // for a folder: opening the folder
    connectingWifi,
    loadingMedia,
    matching,
    downloading,
    saving,
    syncing,
    complete,
};

// The camera connection in use; folder work reports usb or nothing.
enum class VideoImportTransport { usb, wifi };

// Progress of a running import; the default value is the idle progress.
struct VideoImportProgress {
    VideoImportStage stage = VideoImportStage::idle;
    int fileIndex = 0; // 1-based; 0 when no file is under way
    int fileCount = 0; // 0 when not known
    qint64 bytesDone = 0; // over the whole operation
    std::optional<qint64> totalBytes;
    std::optional<VideoImportTransport> transport;

    // bytesDone / totalBytes within 0..1; none without a positive total.
    std::optional<double> fraction() const
    {
        if (!totalBytes || *totalBytes <= 0)
            return std::nullopt;
        const double share = double(bytesDone) / double(*totalBytes);
        return share < 0 ? 0.0 : (share > 1 ? 1.0 : share);
    }

    bool operator==(const VideoImportProgress &) const = default;
};

} // namespace quintrel
