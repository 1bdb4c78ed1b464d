/*
 * Works out how the clip management view is laid out: table or list, the widths behind that
 * choice, and the proportions of a list row. The number of action slots sets the width of the
 * actions column, which is part of the table's minimum width.
 */
#include "apps/desktop/features/session_video/session_video_manage_layout.h"

#include <algorithm>

namespace quintrel {

QString sessionVideoManageLayoutText(SessionVideoManageLayout layout)
{
    return layout == SessionVideoManageLayout::table ? QStringLiteral("SessionVideoManageLayout.table")
                                                     : QStringLiteral("SessionVideoManageLayout.list");
}

int sessionVideoManageActionSlots(bool clipSoundSettingsOffered)
{
    return clipSoundSettingsOffered ? 3 : 2;
}

int sessionVideoManageActionsWidth(int actionSlots)
{
    return actionSlots * SessionVideoManageColumns::actionSlot + SessionVideoManageColumns::actionsExtra;
}

int sessionVideoManageTableMinWidth(bool audioModel, int actionSlots)
{
    using C = SessionVideoManageColumns;
    return C::name + (audioModel ? C::audio : 0) + C::sync + C::storage + C::role + sessionVideoManageActionsWidth(actionSlots);
}

SessionVideoManageLayout sessionVideoManageLayoutFor(
    std::optional<double> maxWidth, double textScale, bool audioModel, int actionSlots)
{
    if (textScale > 1.3)
        return SessionVideoManageLayout::list;
    // Without a maximum width the table is taken to fit, and a width equal to the minimum still
    // gets the table.
    if (maxWidth && *maxWidth < sessionVideoManageTableMinWidth(audioModel, actionSlots))
        return SessionVideoManageLayout::list;
    return SessionVideoManageLayout::table;
}

SessionVideoManageListRow sessionVideoManageListRowFor(double rowWidth, bool audioModel, bool clipSoundSettingsOffered)
{
    SessionVideoManageListRow row;
    row.pickerMaxWidth = std::clamp(0.3 * rowWidth, 88.0, 160.0);
    // With both options on, a row of 600 has a picker of 160 and needs 520, so it is wide; a row
    // of 400 has a picker of 120, needs 480 and is not.
    const double needed = (audioModel ? 40 : 0) + row.pickerMaxWidth + 40 + 40 + 40 + (clipSoundSettingsOffered ? 40 : 0) + 160;
    row.wide = rowWidth >= needed;
    return row;
}

int sessionVideoClipRotationDegrees(qint64 quarterTurns)
{
    // The remainder of a negative number is negative in C++, hence the added 4: -1 gives 3 and 270
    // degrees, 5 gives 1 and 90.
    return int(((quarterTurns % 4) + 4) % 4) * 90;
}

} // namespace quintrel
