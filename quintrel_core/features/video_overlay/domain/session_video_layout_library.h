#pragma once

#include "quintrel_core/features/video_overlay/domain/session_video_layout_document.h"
#include "quintrel_core/features/video_overlay/domain/video_overlay_layout_orientation.h"
#include "quintrel_core/platform/json.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace quintrel {

// The user's own layouts and, per orientation, the id of the user's default layout (a preset
// id or a built-in id; none means the default layout).
struct SessionVideoLayoutLibrary {
    QList<SessionVideoLayoutDocument> presets; // ids unique
    std::optional<QString> landscapeLayoutId;
    std::optional<QString> portraitLayoutId;
    qint64 updatedAtUs = 0; // UTC; stored to the millisecond
    // Stored presets this version could not read, kept as they were and written back after
    // the typed ones, so a preset written elsewhere is never lost here.
    QList<Json> preservedPresetEntries;

    // No presets, no default ids, the epoch.
    static const SessionVideoLayoutLibrary &empty();

    std::optional<SessionVideoLayoutDocument> presetById(const std::optional<QString> &id) const;
    QList<SessionVideoLayoutDocument> presetsFor(VideoOverlayLayoutOrientation orientation) const;
    // The preset named by that orientation's default id, only when it has that orientation.
    std::optional<SessionVideoLayoutDocument> defaultPresetFor(VideoOverlayLayoutOrientation orientation) const;
    const std::optional<QString> &defaultIdFor(VideoOverlayLayoutOrientation orientation) const
    {
        return orientation == VideoOverlayLayoutOrientation::portrait ? portraitLayoutId : landscapeLayoutId;
    }
    // A preset or a default id.
    bool hasContent() const { return !presets.isEmpty() || landscapeLayoutId || portraitLayoutId; }

    struct Changes {
        std::optional<QList<SessionVideoLayoutDocument>> presets;
        std::optional<qint64> updatedAtUs;
        std::optional<QString> landscapeLayoutId;
        std::optional<QString> portraitLayoutId;
        // Win over an id given in the same call; an omitted id never removes a default.
        bool clearLandscapeLayoutId = false;
        bool clearPortraitLayoutId = false;
    };
    SessionVideoLayoutLibrary copyWith(const Changes &changes) const;

    bool operator==(const SessionVideoLayoutLibrary &other) const;
};

} // namespace quintrel
