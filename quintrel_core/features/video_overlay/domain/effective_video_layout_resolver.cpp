/*
 * Picks a layout by falling through three sources, each tried when the one before gives nothing.
 * resolve reaches for the catalogue only when the library names a built-in id, so a preset or a
 * plain default costs no load.
 */
#include "quintrel_core/features/video_overlay/domain/effective_video_layout_resolver.h"

namespace quintrel {

const QList<BuiltInVideoOverlayLayout> &EffectiveVideoLayoutResolver::catalog()
{
    // An empty catalogue counts as loaded too.
    if (!m_catalog)
        m_catalog = m_catalogSource.load();
    return *m_catalog;
}

EffectiveVideoLayout EffectiveVideoLayoutResolver::resolve(
    const SessionVideoLayoutLibrary &library, VideoOverlayLayoutOrientation orientation)
{
    if (auto preset = library.defaultPresetFor(orientation))
        return {std::move(*preset)};
    const std::optional<QString> &id = library.defaultIdFor(orientation);
    // An id the catalogue does not hold for this orientation falls through to the default layout.
    if (BuiltInVideoOverlayLayout::isBuiltInId(id)) {
        if (auto builtIn = builtInById(catalog(), *id, orientation))
            return {std::move(builtIn->layout)};
    }
    return {m_defaults.defaultFor(orientation)};
}

std::optional<BuiltInVideoOverlayLayout> EffectiveVideoLayoutResolver::builtInById(
    const QList<BuiltInVideoOverlayLayout> &catalog, const QString &id, VideoOverlayLayoutOrientation orientation)
{
    for (const BuiltInVideoOverlayLayout &entry : catalog) {
        if (entry.id() == id && entry.orientation == orientation)
            return entry;
    }
    return std::nullopt;
}

} // namespace quintrel
