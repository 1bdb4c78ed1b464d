#pragma once

#include "quintrel_core/features/video_overlay/domain/session_video_layout_document.h"
#include "quintrel_core/features/video_overlay/domain/video_overlay_layout_orientation.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace quintrel {

class AppLocalizations;
class VideoLayoutsViewModel;

// One line of the layout library: a canonical default, a built-in or an own layout.
struct LayoutLibraryRow {
    enum class Kind { canonicalDefault, builtIn, own };
    Kind kind = Kind::own;
    QString key;                    // "canonical-landscape", "builtin:<slug>" or the own layout's id
    std::optional<QString> layoutId; // none for a canonical default
    VideoOverlayLayoutOrientation orientation = VideoOverlayLayoutOrientation::landscape;
    SessionVideoLayoutDocument layout {QString()};
    QString title;
    std::optional<QString> subtitle;
    bool isLandscapeDefault = false;
    bool isPortraitDefault = false;

    bool operator==(const LayoutLibraryRow &) const = default;
};

enum class LayoutLibraryAction { edit, setLandscapeDefault, setPortraitDefault, duplicate, rename, remove };

// The canonical rows, the built-ins in catalogue order, then the own layouts in library order.
QList<LayoutLibraryRow> layoutLibraryRows(const VideoLayoutsViewModel &model, const AppLocalizations &l10n);
// Own layouts are edited; built-in and default layouts are read only and only copied.
QList<LayoutLibraryAction> layoutLibraryActionsFor(const LayoutLibraryRow &row);
LayoutLibraryAction layoutLibraryPrimaryAction(const LayoutLibraryRow &row);
// "edit", "setLandscapeDefault", ..., "delete": the action's part of its widgets' names.
QString layoutLibraryActionName(LayoutLibraryAction action);
// The label and icon the row menu and the detail toolbar show for an action.
QString layoutLibraryActionLabel(LayoutLibraryAction action, const AppLocalizations &l10n);
QString layoutLibraryActionIcon(LayoutLibraryAction action);

} // namespace quintrel
