/*
 * Offers the layouts an export can use, resolves the one a composition has chosen, and picks the
 * orientation to start in. The default layout's orientation filters the choices and breaks ties
 * between built-in layouts that share an id, and the default itself is the answer whenever a
 * chosen id leads nowhere.
 */
#include "quintrel_core/features/video_export/domain/session_video_layout_choices.h"

#include "quintrel_core/features/video_export/domain/video_export_defaults.h"

namespace quintrel {

QList<SessionVideoLayoutDocument> sessionVideoLayoutChoices(const QList<BuiltInVideoOverlayLayout> &catalog,
    const SessionVideoLayoutDocument &defaultLayout, const SessionVideoLayoutLibrary &library)
{
    QList<SessionVideoLayoutDocument> choices;
    for (const BuiltInVideoOverlayLayout &entry : catalog) {
        if (entry.orientation == defaultLayout.orientation)
            choices.append(entry.layout);
    }
    choices.append(library.presetsFor(defaultLayout.orientation));
    return choices;
}

SessionVideoLayoutDocument sessionEffectiveVideoLayout(const QList<BuiltInVideoOverlayLayout> &catalog,
    const SessionVideoComposition &composition, const SessionVideoLayoutDocument &defaultLayout,
    const SessionVideoLayoutLibrary &library)
{
    const std::optional<QString> &chosen = composition.layoutId();
    if (!chosen)
        return defaultLayout;
    // A built-in id is settled inside this branch. If the catalogue no longer has it, the default
    // is returned and the library is not asked.
    if (BuiltInVideoOverlayLayout::isBuiltInId(chosen)) {
        // The default's orientation first: a built-in id may name one layout per orientation.
        const BuiltInVideoOverlayLayout *anyOrientation = nullptr;
        for (const BuiltInVideoOverlayLayout &entry : catalog) {
            if (entry.id() != *chosen)
                continue;
            if (entry.orientation == defaultLayout.orientation)
                return entry.layout;
            // Remembers the first match of another orientation, used only if the loop finds none
            // of the default's orientation.
            if (!anyOrientation)
                anyOrientation = &entry;
        }
        if (anyOrientation)
            return anyOrientation->layout;
        return defaultLayout;
    }
    if (auto preset = library.presetById(chosen))
        return *preset;
    return defaultLayout;
}

VideoOverlayLayoutOrientation desktopVideoLayoutOrientationFor(
    const SessionVideoComposition &composition, const QList<SessionVideoSegment> &clips)
{
    std::optional<SessionVideoSegment> background;
    if (const std::optional<QString> &group = composition.backgroundClipGroupId()) {
        for (const SessionVideoSegment &clip : clips) {
            // Same key rule as VideoExportClipResolution::groupKeyOf: a clip without a group goes
            // by its file path.
            const QString key = clip.groupId.isEmpty() ? clip.localPath : clip.groupId;
            if (key == *group) {
                background = clip;
                break;
            }
        }
    }
    // With no background group, or one that matches no clip, background is empty and the cameras
    // alone are passed on.
    return defaultVideoLayoutOrientationFor(recordedCameraSourceIds(clips), background);
}

} // namespace quintrel
