#pragma once

#include "quintrel_core/features/video_overlay/domain/session_video_layout_widget.h"
#include "quintrel_core/features/video_overlay/domain/video_overlay_layout_orientation.h"
#include "quintrel_core/platform/json.h"

#include <QtCore/QHashFunctions>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace quintrel {

// One overlay layout: its elements and how the main (background) footage is framed.
struct SessionVideoLayoutDocument {
    explicit SessionVideoLayoutDocument(QString id);

    QString id; // non-empty; "builtin:..." for built-in layouts, "default" for the default one
    QString name;
    qint64 updatedAtUs = 0; // UTC, µs since the epoch; stored to the millisecond
    QList<SessionVideoLayoutWidget> widgets;
    VideoOverlayLayoutOrientation orientation = VideoOverlayLayoutOrientation::landscape;
    QString mainCameraSourceId = QStringLiteral("gopro");
    bool mainCameraMirrorImage = false;
    int mainCameraRotationQuarterTurns = 0; // only the low two bits count
    double mainCameraZoomScale = 1.0;      // not clamped here
    double mainCameraPanX = 0.0;
    double mainCameraPanY = 0.0;
    // Stored element entries this version could not read, written back after the typed ones.
    QList<Json> preservedWidgetEntries;

    struct Changes {
        std::optional<QString> id;
        std::optional<QString> name;
        std::optional<qint64> updatedAtUs;
        std::optional<QList<SessionVideoLayoutWidget>> widgets;
        std::optional<VideoOverlayLayoutOrientation> orientation;
        std::optional<QString> mainCameraSourceId;
        std::optional<bool> mainCameraMirrorImage;
        std::optional<int> mainCameraRotationQuarterTurns;
        std::optional<double> mainCameraZoomScale;
        std::optional<double> mainCameraPanX;
        std::optional<double> mainCameraPanY;
    };
    // The preserved entries are always carried over.
    SessionVideoLayoutDocument copyWith(const Changes &changes) const;

    // Cameras first, then zIndex ascending, then list position: tiles always lie below data.
    QList<int> widgetIndexesInDrawOrder() const;
    QList<int> visibleWidgetIndexesInZOrder() const;
    // Painted in this order, later entries on top.
    QList<SessionVideoLayoutWidget> visibleWidgetsInZOrder() const;
    QStringList overlayChannelIds() const;

    // True when the main footage is unframed, nothing is preserved and the elements equal
    // the resolved default elements position by position. Id, name, time and orientation
    // take no part.
    bool isDefaultEquivalent(const QList<SessionVideoLayoutWidget> &resolvedDefaultWidgets) const;

    // Ignores the preserved entries; quarter turns compare modulo 4.
    bool operator==(const SessionVideoLayoutDocument &other) const;
};

size_t qHash(const SessionVideoLayoutDocument &document, size_t seed = 0) noexcept;

} // namespace quintrel
