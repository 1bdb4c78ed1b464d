#pragma once

#include "quintrel_core/features/video_overlay/domain/overlay_layout_enums.h"

#include <QtCore/QHashFunctions>
#include <QtCore/QString>

#include <optional>

namespace quintrel {

// Settings of a camera tile: which camera it shows and how the footage is framed in it.
struct CameraOverlayConfig {
    static constexpr double kMinZoomScale = 1.0;
    static constexpr double kMaxZoomScale = 8.0;

    QString sourceId = QStringLiteral("gopro");
    CameraOverlayFit fit = CameraOverlayFit::cover;
    bool mirrorImage = false;
    int rotationQuarterTurns = 0; // readers use the low two bits
    double zoomScale = 1.0;       // stored unclamped
    double panX = 0.0;
    double panY = 0.0;
    CameraBoxAspect aspectMode = CameraBoxAspect::free;

    struct Changes {
        std::optional<QString> sourceId;
        std::optional<CameraOverlayFit> fit;
        std::optional<bool> mirrorImage;
        std::optional<int> rotationQuarterTurns;
        std::optional<double> zoomScale;
        std::optional<double> panX;
        std::optional<double> panY;
    };
    // The aspect mode is carried over.
    CameraOverlayConfig copyWith(const Changes &changes) const;

    double effectiveZoomScale() const;
    bool hasFraming() const;
    // 16/9 or 9/16 for a locked box, none when free.
    std::optional<double> lockedAspectRatio() const;

    // Every camera slot but the two phone cameras takes footage from any camera.
    static bool takesAnyVideo(QStringView cameraSourceId)
    {
        return cameraSourceId != u"phoneRear" && cameraSourceId != u"phoneFront";
    }
    // One of "gopro" (any clip), "phoneRear" and "phoneFront": how source ids are compared.
    static QString tileKindOf(const QString &cameraSourceId)
    {
        return takesAnyVideo(cameraSourceId) ? QStringLiteral("gopro") : cameraSourceId;
    }

    bool operator==(const CameraOverlayConfig &) const = default;
};

size_t qHash(const CameraOverlayConfig &config, size_t seed = 0) noexcept;

} // namespace quintrel
