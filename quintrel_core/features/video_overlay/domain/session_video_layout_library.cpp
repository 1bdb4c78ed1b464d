/*
 * Looks up, filters, copies and compares the user's layouts. defaultPresetFor takes the id stored
 * for an orientation, resolves it through presetById and then checks the orientation of the
 * result. Lookups return copies, so changing a result leaves the library as it was.
 */
#include "quintrel_core/features/video_overlay/domain/session_video_layout_library.h"

namespace quintrel {

const SessionVideoLayoutLibrary &SessionVideoLayoutLibrary::empty()
{
    // Built on the first call and shared by all callers until the program ends.
    static const SessionVideoLayoutLibrary library;
    return library;
}

std::optional<SessionVideoLayoutDocument> SessionVideoLayoutLibrary::presetById(const std::optional<QString> &id) const
{
    if (!id)
        return std::nullopt;
    for (const SessionVideoLayoutDocument &preset : presets) {
        if (preset.id == *id)
            return preset;
    }
    // An id that is not among the presets, such as a built-in one, gives none.
    return std::nullopt;
}

QList<SessionVideoLayoutDocument> SessionVideoLayoutLibrary::presetsFor(VideoOverlayLayoutOrientation orientation) const
{
    QList<SessionVideoLayoutDocument> result;
    for (const SessionVideoLayoutDocument &preset : presets) {
        if (preset.orientation == orientation)
            result.append(preset);
    }
    return result;
}

std::optional<SessionVideoLayoutDocument> SessionVideoLayoutLibrary::defaultPresetFor(
    VideoOverlayLayoutOrientation orientation) const
{
    auto preset = presetById(defaultIdFor(orientation));
    // A landscape default id that names a portrait preset gives none.
    if (preset && preset->orientation != orientation)
        return std::nullopt;
    return preset;
}

SessionVideoLayoutLibrary SessionVideoLayoutLibrary::copyWith(const Changes &changes) const
{
    SessionVideoLayoutLibrary next = *this;
    if (changes.presets)
        next.presets = *changes.presets;
    if (changes.updatedAtUs)
        next.updatedAtUs = *changes.updatedAtUs;
    if (changes.landscapeLayoutId)
        next.landscapeLayoutId = changes.landscapeLayoutId;
    if (changes.portraitLayoutId)
        next.portraitLayoutId = changes.portraitLayoutId;
    // The resets come after the assignments, which is what lets a clear flag win.
    if (changes.clearLandscapeLayoutId)
        next.landscapeLayoutId.reset();
    if (changes.clearPortraitLayoutId)
        next.portraitLayoutId.reset();
    return next;
}

bool SessionVideoLayoutLibrary::operator==(const SessionVideoLayoutLibrary &other) const
{
    // Preset order counts, and presets compare by the document's own equality, which ignores their
    // preserved element entries.
    return presets == other.presets && landscapeLayoutId == other.landscapeLayoutId
        && portraitLayoutId == other.portraitLayoutId && updatedAtUs == other.updatedAtUs
        && preservedPresetEntries == other.preservedPresetEntries;
}

} // namespace quintrel
