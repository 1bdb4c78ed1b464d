/*
 * Turns a measured surface and a media's native size into the texture size to render at, and hands
 * it to a callback when it changes. Surface measurements wait on a 150 ms timer, while a newly
 * learnt native size applies at once against the last measured surface. Both routes meet in
 * applyFor, which does nothing until a native size is known.
 */
#include "apps/desktop/features/video/desktop_video_texture_size.h"

#include "quintrel_core/platform/logging/app_log.h"

#include <QtCore/QLineF>

#include <algorithm>
#include <cmath>

namespace quintrel {

QSizeF desktopSurfacePhysicalSize(const QSizeF &logical, const QTransform &toScreen, double devicePixelRatio)
{
    // Edge lengths between mapped corners ignore translation and survive rotation; a bounding box
    // would grow when the view is turned.
    const QPointF origin = toScreen.map(QPointF(0, 0));
    const QPointF right = toScreen.map(QPointF(logical.width(), 0));
    const QPointF down = toScreen.map(QPointF(0, logical.height()));
    return {QLineF(origin, right).length() * devicePixelRatio, QLineF(origin, down).length() * devicePixelRatio};
}

std::optional<QSize> desktopVideoTextureSize(const QSize &native, const QSizeF &surface, DesktopVideoTextureFit fit)
{
    if (native.width() <= 0 || native.height() <= 0 || !std::isfinite(surface.width()) ||
        !std::isfinite(surface.height()) || surface.width() <= 0 || surface.height() <= 0)
        return std::nullopt;
    const double scale = std::min(surface.width() / native.width(), surface.height() / native.height());
    // A 1920x1080 video on a 500x400 surface has scale 0.2604. Drawn gives 500x281; otherwise 33.3
    // sixty-fourths round up to 34, factor 0.53125, giving 1020x574. The steps keep small resizes
    // from changing the texture.
    const double factor =
        std::min(fit == DesktopVideoTextureFit::drawn ? scale : std::ceil(scale * 2 * 64) / 64, 1.0);
    // The native size wins over the 16-pixel floor for media smaller than that.
    const auto side = [factor](int length) {
        return std::min(std::max(int(std::round(length * factor)), 16), length);
    };
    return QSize(side(native.width()), side(native.height()));
}

DesktopVideoTextureSizer::DesktopVideoTextureSizer(TimerService &timers, Apply apply, DesktopVideoTextureFit fit)
    : m_timers(timers), m_apply(std::move(apply)), m_fit(fit)
{
}

void DesktopVideoTextureSizer::surfaceMeasured(const QSizeF &physical)
{
    // Every paint measures: a playing view repeats its size each frame, which must not hold
    // back the size it changed to.
    if (m_surface == physical)
        return;
    m_surface = physical;
    // reset() leaves this timer running: if it fires before the next native size arrives, applyFor
    // returns early and nativeSize later applies the stored surface.
    m_timer = m_timers.singleShot(150, [this, physical] { applyFor(physical); });
}

void DesktopVideoTextureSizer::nativeSize(std::optional<int> width, std::optional<int> height)
{
    if (width)
        m_nativeWidth = width;
    if (height)
        m_nativeHeight = height;
    // Width and height may come in separate calls, so nothing applies until both are known and
    // positive.
    if (!m_nativeWidth || !m_nativeHeight || *m_nativeWidth <= 0 || *m_nativeHeight <= 0)
        return;
    const QSize native(*m_nativeWidth, *m_nativeHeight);
    if (m_native == native)
        return;
    m_native = native;
    if (m_surface)
        applyFor(*m_surface);
}

void DesktopVideoTextureSizer::reset()
{
    m_nativeWidth.reset();
    m_nativeHeight.reset();
    m_native.reset();
    m_applied.reset();
    m_appliedNative.reset();
}

void DesktopVideoTextureSizer::applyFor(const QSizeF &surface)
{
    if (!m_native)
        return;
    const auto texture = desktopVideoTextureSize(*m_native, surface, m_fit);
    // The native size is compared too, so another native size reports its texture even when the
    // dimensions come out the same.
    if (!texture || (texture == m_applied && m_native == m_appliedNative))
        return;
    m_applied = texture;
    m_appliedNative = m_native;
    AppLog::of("desktop.video.playback")
        .trace(QStringLiteral("Video texture resized."), {{"width", texture->width()},
                                                          {"height", texture->height()},
                                                          {"nativeWidth", m_native->width()},
                                                          {"nativeHeight", m_native->height()}});
    m_apply(*texture);
}

} // namespace quintrel
