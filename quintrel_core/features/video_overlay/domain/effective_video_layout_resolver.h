#pragma once

#include "quintrel_core/features/video_overlay/domain/built_in_video_overlay_layout.h"
#include "quintrel_core/features/video_overlay/domain/default_video_overlay_layouts.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_library.h"

#include <QtCore/QList>

#include <optional>

namespace quintrel {

struct EffectiveVideoLayout {
    SessionVideoLayoutDocument layout;

    bool operator==(const EffectiveVideoLayout &) const = default;
};

// Which layout a video of an orientation uses when its session names none: the user's
// default preset, else the named built-in layout, else the default layout. The catalogue is
// loaded once and kept. The source and the defaults must outlive the resolver.
class EffectiveVideoLayoutResolver {
public:
    EffectiveVideoLayoutResolver(
        const BuiltInVideoOverlayLayoutCatalogSource &catalogSource, const DefaultVideoOverlayLayouts &defaults)
        : m_catalogSource(catalogSource)
        , m_defaults(defaults)
    {
    }

    const QList<BuiltInVideoOverlayLayout> &catalog();
    EffectiveVideoLayout resolve(const SessionVideoLayoutLibrary &library, VideoOverlayLayoutOrientation orientation);

    static std::optional<BuiltInVideoOverlayLayout> builtInById(
        const QList<BuiltInVideoOverlayLayout> &catalog, const QString &id, VideoOverlayLayoutOrientation orientation);

private:
    const BuiltInVideoOverlayLayoutCatalogSource &m_catalogSource;
    const DefaultVideoOverlayLayouts &m_defaults;
    std::optional<QList<BuiltInVideoOverlayLayout>> m_catalog;
};

} // namespace quintrel
