#pragma once

#include "quintrel_core/features/video_export/domain/session_video_export_job.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

struct SessionVideoExportOrientation {
    bool mirror = false;
    int quarterTurns = 0;
    bool operator==(const SessionVideoExportOrientation &) const = default;
};

// One file of a background recorded as several: [sourceStartMs, sourceEndMs) of it fills
// [outputStartMs, outputEndMs) of the export.
struct SessionVideoExportPrimarySource {
    QString path;
    qint64 sourceStartMs = 0;
    qint64 sourceEndMs = 0;
    qint64 outputStartMs = 0;
    qint64 outputEndMs = 0;
    std::optional<SessionVideoExportOrientation> orientation;
    bool operator==(const SessionVideoExportPrimarySource &) const = default;
};

// The outgoing cut (path at sourceMs) fades out over the cut that starts at atMs.
struct SessionVideoExportJoinTransition {
    qint64 atMs = 0;
    qint64 durationMs = 0;
    QString path;
    qint64 sourceMs = 0;
    SessionVideoExportOrientation orientation;
    bool operator==(const SessionVideoExportJoinTransition &) const = default;
};

// The composed export as far as the render engine reads it: the background clip and its stretch,
// the output name, the frozen sound and the overlay painter.
struct SessionVideoExportSpec {
    QString sourcePath;
    qint64 clipStartMs = 0;
    std::optional<qint64> clipEndMs; // none: to the clip's end
    QString outputFileName;
    std::optional<QString> audioMixPath; // a frozen mix that starts at clipStartMs
    bool preferHevc = false;
    bool portraitLayout = false;
    bool mainCameraMirror = false;
    int mainCameraQuarterTurns = 0;
    double mainCameraPanX = 0.0;
    double mainCameraPanY = 0.0;
    double mainCameraZoomScale = 1.0;
    QList<SessionVideoExportPrimarySource> primaryVideoSources;
    QList<SessionVideoExportJoinTransition> joinTransitions;
    // The overlay at a time of the clip as straight RGBA of width × height. Called on worker
    // threads, so it may only read shared immutable data.
    std::function<QByteArray(qint64 timeMs, int width, int height)> paintOverlay;
};

// What the queue hands to the export service.
struct SessionVideoExportJobRequest {
    std::shared_ptr<const SessionVideoExportSpec> spec;
    SessionVideoExportDestination destination = SessionVideoExportDestination::file;
    SessionVideoExportJobMetadata metadata;
};

} // namespace quintrel
