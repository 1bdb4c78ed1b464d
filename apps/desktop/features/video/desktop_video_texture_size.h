#pragma once

#include "quintrel_core/platform/timer_service.h"

#include <QtCore/QSize>
#include <QtCore/QSizeF>
#include <QtGui/QTransform>

#include <functional>
#include <optional>

namespace quintrel {

// The drawn size in physical pixels: scaling and rotation by enclosing views count.
QSizeF desktopSurfacePhysicalSize(const QSizeF &logical, const QTransform &toScreen, double devicePixelRatio);
// How large a texture is against the drawn size. The graphics card samples its texture when it
// draws: twice the drawn size in steps of 1/64 of the native size keeps that sharp. libmpv's
// memory renderer filters down to the size it is given, so its texture is the drawn size
// itself and is shown pixel for pixel.
enum class DesktopVideoTextureFit { twiceDrawn, drawn };
// Never above the native size.
std::optional<QSize> desktopVideoTextureSize(const QSize &native, const QSizeF &surface,
                                             DesktopVideoTextureFit fit = DesktopVideoTextureFit::twiceDrawn);

// Sizes a player's texture from its measured surface and its native size. A burst of
// measurements less than 150 ms apart applies only the last one.
class DesktopVideoTextureSizer {
public:
    using Apply = std::function<void(QSize texture)>;

    DesktopVideoTextureSizer(TimerService &timers, Apply apply,
                             DesktopVideoTextureFit fit = DesktopVideoTextureFit::twiceDrawn);

    void surfaceMeasured(const QSizeF &physical);
    // Missing values keep the previous ones.
    void nativeSize(std::optional<int> width, std::optional<int> height);
    // A new media: its native size is not known yet; the measured surface stays.
    void reset();
    std::optional<QSize> appliedTexture() const { return m_applied; }

private:
    void applyFor(const QSizeF &surface);

    TimerService &m_timers;
    Apply m_apply;
    DesktopVideoTextureFit m_fit;
    std::optional<int> m_nativeWidth;
    std::optional<int> m_nativeHeight;
    std::optional<QSize> m_native;
    std::optional<QSizeF> m_surface;
    std::optional<QSize> m_applied;
    std::optional<QSize> m_appliedNative;
    TimerHandle m_timer;
};

} // namespace quintrel
