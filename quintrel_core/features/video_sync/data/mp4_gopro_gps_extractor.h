#pragma once

// The GPS track a camera embeds in its MP4 files: the `gpmd` timed-metadata track found in the
// `moov` index, its samples laid out from the sample tables and decoded as GPMF payloads. File
// work runs on a worker; logs go to "gopro_gps" on the caller's loop.

#include "quintrel_core/features/session_video/data/mp4_display_frame_probe.h"
#include "quintrel_core/features/video_sync/data/gpmd_track.h"
#include "quintrel_core/features/video_sync/domain/gpmf_gps_payload.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <memory>
#include <optional>
#include <vector>

namespace quintrel {

inline constexpr qint64 kGoProGpsPayloadLimitBytes = 16LL * 1024 * 1024;

class GoProGpsExtractor {
public:
    virtual ~GoProGpsExtractor() = default;
    // The file's fixes by video time; empty when it has none or cannot be read.
    virtual QCoro::Task<std::vector<GoProGpsSample>> extract(QString path) const = 0;
};

class Mp4GoProGpsExtractor final : public GoProGpsExtractor {
public:
    QCoro::Task<bool> hasEmbeddedGps(QString path) const;
    QCoro::Task<std::vector<GoProGpsSample>> extract(QString path) const override;
    // The UTC instant (µs since 1970) of media time zero by the GPS clock, or none; the caller
    // may pass the index it already read.
    QCoro::Task<std::optional<qint64>> firstFixUtcAtStart(QString path,
                                                          std::shared_ptr<const Mp4BufferedAtom> moov = {}) const;
};

// The GPS reader the MP4 probe takes for its header clock check, in ms since 1970.
Mp4FirstGpsFixReader goProFirstGpsFixReader(std::shared_ptr<const Mp4GoProGpsExtractor> extractor);

} // namespace quintrel
