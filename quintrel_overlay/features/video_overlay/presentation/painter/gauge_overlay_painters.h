#pragma once

#include "quintrel_core/features/session_playback/presentation/session_video_overlay_frame.h"
#include "quintrel_core/features/video_overlay/domain/overlay_geometry.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_widget.h"
#include "quintrel_overlay/features/video_overlay/presentation/overlay_paint_memo.h"

#include <QtCore/QList>
#include <QtCore/QRectF>
#include <QtGui/QColor>

#include <optional>

class QPainterPath;

namespace quintrel {

class OverlayPaintContext;

struct OverlayDialScale {
    double maximum = 0;
    double step = 0;
    bool operator==(const OverlayDialScale &) const = default;
};

// A round speedometer whose dial follows the unit and the fastest speed of the video.
class SpeedGaugeOverlayPainter {
public:
    explicit SpeedGaugeOverlayPainter(std::optional<double> maxDisplaySpeed = std::nullopt)
        : m_maxDisplaySpeed(maxDisplaySpeed)
    {
    }

    static std::optional<double> maxDisplaySpeedOf(const QList<SessionVideoOverlayFrame> &frames);
    OverlayDialScale dialScaleFor(const std::optional<QString> &unit) const;

    void drawChrome(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget,
        const SessionVideoOverlayFrame *frame) const;
    void drawValues(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget,
        const SessionVideoOverlayFrame &frame) const;

private:
    std::optional<double> m_maxDisplaySpeed;
    // the arc over the dial repeats while the speed does
    mutable OverlayPaintMemo m_arcMemo;
};

// A friction circle with a dot for the current acceleration.
class GForceOverlayPainter {
public:
    void drawChrome(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget) const;
    void drawValues(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget,
        const SessionVideoOverlayFrame &frame) const;

private:
    mutable OverlayPaintMemo m_pillMemo;
};

// A row of fifteen shift lights over the engine speed.
class RevLightsOverlayPainter {
public:
    explicit RevLightsOverlayPainter(double fullScaleRpm) : m_fullScaleRpm(fullScaleRpm) {}

    void drawChrome(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget) const;
    void drawValues(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget,
        const SessionVideoOverlayFrame &frame) const;

    // The box of LED index within the element rectangle; empty when it has no size.
    static QRectF ledBoxOf(const OverlayRect &rect, int index);

private:
    void drawLed(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget, const QRectF &box,
        const QColor &color, bool lit) const;

    double m_fullScaleRpm = 0;
};

// The angle of a dial fraction, in degrees clockwise from the positive x axis.
inline double overlayDialAngleDegrees(double fraction) { return 135.0 + 270.0 * fraction; }

} // namespace quintrel
