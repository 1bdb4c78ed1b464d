/*
 * Builds the flat list of rows the layout library shows, then maps a row to the actions it offers
 * and an action to its name, label and icon. Rows come from the view model in three passes, and
 * each pass ends in one shared step that works out the default flags. The kind set in a pass later
 * decides the row's action list and its primary action. Nothing is kept between calls: the
 * functions work from their arguments alone.
 */
#include "apps/desktop/features/video_overlay/presentation/layout_library_row.h"

#include "quintrel_core/features/video_overlay/domain/built_in_video_overlay_layout.h"
#include "quintrel_core/features/video_overlay/domain/overlay_wire_name.h"
#include "quintrel_core/features/video_overlay/presentation/video_layouts_view_model.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

namespace quintrel {

QList<LayoutLibraryRow> layoutLibraryRows(const VideoLayoutsViewModel &model, const AppLocalizations &l10n)
{
    constexpr auto landscape = VideoOverlayLayoutOrientation::landscape;
    constexpr auto portrait = VideoOverlayLayoutOrientation::portrait;
    QList<LayoutLibraryRow> rows;
    const std::optional<QString> landscapeDefault = model.defaultLayoutIdFor(landscape);
    const std::optional<QString> portraitDefault = model.defaultLayoutIdFor(portrait);
    // Both sides of the id comparison are optional, and two empty ones are equal. A canonical row
    // has no layoutId, so it counts as the default exactly when the model names none for its
    // orientation. With a landscape default of "a" and no portrait default, row "a" and the
    // canonical portrait row are flagged. Orientation and layoutId must be filled in before this
    // runs.
    auto finish = [&](LayoutLibraryRow row) {
        row.isLandscapeDefault = row.orientation == landscape && row.layoutId == landscapeDefault;
        row.isPortraitDefault = row.orientation == portrait && row.layoutId == portraitDefault;
        rows.append(std::move(row));
    };
    for (VideoOverlayLayoutOrientation orientation : {landscape, portrait}) {
        LayoutLibraryRow row;
        row.kind = LayoutLibraryRow::Kind::canonicalDefault;
        // With no layoutId to go by, the row is told apart by this key alone.
        row.key = QStringLiteral("canonical-") + overlayWireName(orientation).toString();
        row.orientation = orientation;
        row.layout = model.canonicalDefaultFor(orientation);
        row.title = l10n.videoLayoutDefaultRowTitle(
            l10n.videoLayoutDefaultPreset(), videoOverlayOrientationLabel(orientation, l10n));
        finish(std::move(row));
    }
    for (const BuiltInVideoOverlayLayout &builtIn : model.builtIns()) {
        LayoutLibraryRow row;
        row.kind = LayoutLibraryRow::Kind::builtIn;
        row.key = builtIn.id();
        row.layoutId = builtIn.id();
        row.orientation = builtIn.orientation;
        row.layout = builtIn.layout;
        // A built-in without a translated name shows the name stored in its layout.
        row.title = builtInVideoLayoutName(l10n, builtIn.id()).value_or(builtIn.layout.name);
        row.subtitle = builtInVideoLayoutSubtitle(l10n, builtIn.id());
        finish(std::move(row));
    }
    for (const SessionVideoLayoutDocument &preset : model.library().presets) {
        LayoutLibraryRow row;
        row.kind = LayoutLibraryRow::Kind::own;
        row.key = preset.id;
        row.layoutId = preset.id;
        row.orientation = preset.orientation;
        row.layout = preset;
        row.title = preset.name;
        finish(std::move(row));
    }
    return rows;
}

// Offers one of the two default actions, the one matching the row's orientation: an own portrait
// layout gets edit, setPortraitDefault, duplicate, rename and remove, in that order.
QList<LayoutLibraryAction> layoutLibraryActionsFor(const LayoutLibraryRow &row)
{
    const LayoutLibraryAction setDefault = row.orientation == VideoOverlayLayoutOrientation::portrait
        ? LayoutLibraryAction::setPortraitDefault
        : LayoutLibraryAction::setLandscapeDefault;
    if (row.kind != LayoutLibraryRow::Kind::own)
        return {setDefault, LayoutLibraryAction::duplicate};
    return {LayoutLibraryAction::edit, setDefault, LayoutLibraryAction::duplicate, LayoutLibraryAction::rename,
        LayoutLibraryAction::remove};
}

// The result must also be in the list layoutLibraryActionsFor gives for the same row; edit is
// there for own rows and duplicate for the others.
LayoutLibraryAction layoutLibraryPrimaryAction(const LayoutLibraryRow &row)
{
    return row.kind == LayoutLibraryRow::Kind::own ? LayoutLibraryAction::edit : LayoutLibraryAction::duplicate;
}

QString layoutLibraryActionName(LayoutLibraryAction action)
{
    // With no default branch, compilers can warn when a new enumerator is left out; the return
    // after the switch covers a value outside the enumeration.
    switch (action) {
    case LayoutLibraryAction::edit: return QStringLiteral("edit");
    case LayoutLibraryAction::setLandscapeDefault: return QStringLiteral("setLandscapeDefault");
    case LayoutLibraryAction::setPortraitDefault: return QStringLiteral("setPortraitDefault");
    case LayoutLibraryAction::duplicate: return QStringLiteral("duplicate");
    case LayoutLibraryAction::rename: return QStringLiteral("rename");
    // The one name that differs from its enumerator.
    case LayoutLibraryAction::remove: return QStringLiteral("delete");
    }
    return {};
}

// The label is translated, so it cannot identify an action; layoutLibraryActionName gives the text
// that stays the same in each language.
QString layoutLibraryActionLabel(LayoutLibraryAction action, const AppLocalizations &text)
{
    switch (action) {
    case LayoutLibraryAction::edit: return text.videoLayoutEdit();
    case LayoutLibraryAction::setLandscapeDefault: return text.videoLayoutSetLandscapeDefault();
    case LayoutLibraryAction::setPortraitDefault: return text.videoLayoutSetPortraitDefault();
    case LayoutLibraryAction::duplicate: return text.videoLayoutDuplicate();
    case LayoutLibraryAction::rename: return text.videoLayoutRename();
    case LayoutLibraryAction::remove: return text.videoLayoutDelete();
    }
    return {};
}

// Gives an icon's name, not a picture. Only edit has the same text here as in
// layoutLibraryActionName, so the two are not interchangeable.
QString layoutLibraryActionIcon(LayoutLibraryAction action)
{
    switch (action) {
    case LayoutLibraryAction::edit: return QStringLiteral("edit");
    case LayoutLibraryAction::setLandscapeDefault: return QStringLiteral("stay_current_landscape");
    case LayoutLibraryAction::setPortraitDefault: return QStringLiteral("stay_current_portrait");
    case LayoutLibraryAction::duplicate: return QStringLiteral("content_copy");
    case LayoutLibraryAction::rename: return QStringLiteral("drive_file_rename_outline");
    case LayoutLibraryAction::remove: return QStringLiteral("delete_outline");
    }
    return {};
}

} // namespace quintrel
