#pragma once

#include "quintrel_core/features/chase_map/data/chase_frame_cache.h"
#include "quintrel_core/features/session_playback/presentation/session_video_overlay_frame.h"
#include "quintrel_core/features/session_playback/presentation/session_video_track_text.h"
#include "quintrel_core/platform/json.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <optional>

namespace quintrel {

// How a file is drawn: mirrored, and turned by quarter turns.
struct SessionVideoExportPicture {
    bool mirror = false;
    int quarterTurns = 0;

    bool operator==(const SessionVideoExportPicture &) const = default;
};

// One piece of the primary timeline read from one file: [sourceStartMs, sourceEndMs) of it
// shows [startMs, endMs) of the primary timeline.
struct SessionVideoExportPrimarySource {
    QString path;
    qint64 startMs = 0;
    qint64 endMs = 0;
    qint64 sourceStartMs = 0;
    qint64 sourceEndMs = 0;
    std::optional<SessionVideoExportPicture> picture; // none for chapters of one recording

    bool operator==(const SessionVideoExportPrimarySource &) const = default;
};

// A dissolve from the tail of the outgoing cut (sourcePath from sourceStartMs on) into the cut
// that starts at outputStartMs.
struct SessionVideoExportJoinTransition {
    qint64 outputStartMs = 0;
    qint64 durationMs = 0; // 1 to 120
    QString sourcePath;
    qint64 sourceStartMs = 0;
    SessionVideoExportPicture picture;

    bool operator==(const SessionVideoExportJoinTransition &) const = default;
};

// A stretch of session time whose sound the export carries.
struct SessionVideoAudioWindow {
    QString sessionKey; // local key, else id
    qint64 telemetryStartMs = 0;
    qint64 durationMs = 0;

    bool operator==(const SessionVideoAudioWindow &) const = default;
};

// One chapter file a camera tile reads. Positions are inside that file; the timing offset is the
// position that shows the export's first instant and may be negative.
struct SessionVideoExportSourceChapter {
    QString path;
    qint64 timingOffsetMs = 0;
    qint64 visibleStartMs = 0;
    std::optional<qint64> visibleEndMs; // none: open

    bool operator==(const SessionVideoExportSourceChapter &) const = default;
};

// One camera tile's source; chapters lists every file read when there are two or more.
struct SessionVideoExportSource {
    QString sourceId;
    QString path;
    qint64 timingOffsetMs = 0;
    qint64 visibleStartMs = 0; // timingOffsetMs clamped at 0
    std::optional<qint64> visibleEndMs;
    QList<SessionVideoExportSourceChapter> chapters;

    bool operator==(const SessionVideoExportSource &) const = default;
};

// The complete description of one overlaid video. Built once, then shared read-only by the
// preparer, the queue and the renderer; lists are implicitly shared, so copies are cheap.
struct SessionVideoExportSpec {
    QString sourcePath;
    QString fileName;
    qint64 clipStartMs = 0; // on the primary timeline
    std::optional<qint64> clipEndMs; // none: to the end of the primary source
    qint64 offsetMs = 0; // of the primary clip group
    QList<SessionVideoOverlayFrame> frames; // one per output frame, in output order
    QList<SessionVideoRoutePoint> route;
    QList<SessionVideoOutlinePoint> outline;
    QList<SessionVideoExportPrimarySource> primaryVideoSources; // empty: sourcePath alone
    QList<SessionVideoExportJoinTransition> joinTransitions;
    QList<SessionVideoExportSource> cameraSources;
    QList<SessionVideoHeartRatePreRollPoint> heartRatePreRoll;
    QList<SessionVideoInputPreRollPoint> inputPreRoll;
    Json layoutPayload = Json::object();
    QString inputTelemetryLabel;
    QString heartRateShortLabel;
    QString peakHeartRateLabel;
    QString lapTimeLogLabel;
    std::optional<SessionVideoTrackOverlayText> trackText;
    int carMaxRpm = 0;
    QList<SessionVideoMapboxChaseFrame> mapboxChaseFrames; // filled by the preparer
    bool preferHevc = false; // set by the preparer
    std::optional<QString> audioMixPath; // set by the audio preparer
    QList<SessionVideoAudioWindow> audioWindows;

    // What the encoder reads of the layout and the main camera, resolved once when the export is
    // composed so that the engine never decodes the layout payload.
    bool portraitLayout = false;
    SessionVideoExportPicture mainCameraPicture;
    double mainCameraPanX = 0.0;
    double mainCameraPanY = 0.0;
    double mainCameraZoomScale = 1.0;
    // The overlay at a time of the primary timeline as straight RGBA of width × height. Called
    // on worker threads, so it may only read shared immutable data. Not part of equality.
    std::function<QByteArray(qint64 timeMs, int width, int height)> paintOverlay;

    // Every value given replaces its field; none keeps it.
    struct Changes {
        std::optional<QString> audioMixPath {};
        std::optional<QList<SessionVideoMapboxChaseFrame>> mapboxChaseFrames {};
        std::optional<bool> preferHevc {};
    };
    SessionVideoExportSpec copyWith(const Changes &changes) const;
    SessionVideoExportSpec copyWith() const { return *this; }

    bool operator==(const SessionVideoExportSpec &other) const;
};

} // namespace quintrel
